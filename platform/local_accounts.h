// Local user accounts and the "Remote Desktop Users" group (the stand-in for Windows' network
// management of the local machine), with two backends:
// - recorded: an account store in the hive's SAM area (HKLM "SAM\ZELT"), one key per account
//   with a salted PBKDF2 password hash (never the password), the account flags and privilege,
//   and one key per group listing its members. It answers as Windows does (2224 for an account
//   that exists, 1378 for a second membership, ...).
// - system: the Linux accounts of this machine through useradd, usermod, chpasswd and userdel,
//   started with argument vectors; the password reaches chpasswd on standard input only. The
//   group is a Unix group named by the caller (xrdp-sesman admits "tsusers"). Accounts outside
//   the login.defs range of normal users (root, system accounts) are never changed.
// Results are Windows error codes (0 success). Objects keep no state; any thread may call them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace zelt::platform {

inline constexpr DWORD kNerrBadNetPath = 53;
inline constexpr DWORD kNerrInvalidParameter = 87;
inline constexpr DWORD kNerrInvalidPassword = 86;
inline constexpr DWORD kNerrMoreData = 234;
inline constexpr DWORD kNerrMemberInAlias = 1378;
inline constexpr DWORD kNerrNoSuchMember = 1387;
inline constexpr DWORD kNerrInternalError = 2140;
inline constexpr DWORD kNerrBadUsername = 2202;
inline constexpr DWORD kNerrGroupNotFound = 2220;
inline constexpr DWORD kNerrUserNotFound = 2221;
inline constexpr DWORD kNerrUserExists = 2224;
inline constexpr DWORD kNerrPasswordTooShort = 2245;
inline constexpr DWORD kNerrAccessDenied = 5;

inline constexpr DWORD UF_SCRIPT = 0x0001;
inline constexpr DWORD UF_NORMAL_ACCOUNT = 0x0200;
inline constexpr DWORD UF_DONT_EXPIRE_PASSWD = 0x10000;
inline constexpr DWORD USER_PRIV_GUEST = 0;
inline constexpr DWORD USER_PRIV_USER = 1;
inline constexpr DWORD USER_PRIV_ADMIN = 2;

// Windows' rules for a local account name: 1 to 20 characters, no control characters, none of
// / \ [ ] : ; | = , + * ? < > " @, and not made only of dots and blanks.
bool IsValidAccountName(const std::wstring& name);

struct AccountInfo {
  std::wstring name;
  DWORD privilege = USER_PRIV_USER;
  DWORD flags = UF_NORMAL_ACCOUNT;
};

class LocalAccounts {
 public:
  virtual ~LocalAccounts() = default;
  // Names must pass IsValidAccountName (kNerrBadUsername otherwise).
  virtual DWORD AddUser(const std::wstring& name, const std::wstring& password, DWORD privilege,
                        DWORD flags) = 0;
  virtual DWORD AddRemoteDesktopMember(const std::wstring& name) = 0;
  virtual DWORD DeleteUser(const std::wstring& name) = 0;
  virtual DWORD RenameUser(const std::wstring& name, const std::wstring& new_name) = 0;
  virtual DWORD SetPassword(const std::wstring& name, const std::wstring& password) = 0;
  // kNerrInvalidPassword when `old_password` is not the account's password.
  virtual DWORD ChangePassword(const std::wstring& name, const std::wstring& old_password,
                               const std::wstring& new_password) = 0;
  // 0 when `password` is the account's password, kNerrInvalidPassword when not.
  virtual DWORD CheckPassword(const std::wstring& name, const std::wstring& password) = 0;
  // The normal accounts in name order, a page of at most `max_entries` from *resume on (0 at
  // first). kNerrMoreData while more follow; *resume then names where the next page starts.
  virtual DWORD EnumUsers(DWORD* resume, size_t max_entries, std::vector<AccountInfo>* page) = 0;
  // Whether the account is in the Remote Desktop group (false for an unknown account).
  virtual bool IsRemoteDesktopMember(const std::wstring& name) = 0;
};

std::unique_ptr<LocalAccounts> MakeRecordedAccounts();
// `remote_desktop_group`: the Unix group that stands for "Remote Desktop Users".
std::unique_ptr<LocalAccounts> MakeSystemAccounts(const std::string& remote_desktop_group);

// The hive keys of the recorded store.
inline constexpr const wchar_t* kRecordedUsersKey = L"SAM\\ZELT\\Users";
inline constexpr const wchar_t* kRecordedRemoteDesktopUsersKey =
    L"SAM\\ZELT\\Aliases\\Remote Desktop Users";

}  // namespace zelt::platform
