#include "platform/local_accounts.h"

#include <dlfcn.h>
#include <grp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/codepage.h"
#include "platform/hive_key.h"
#include "platform/host_command.h"

namespace zelt::platform {

namespace {

using Key = internal::HiveKey;
using internal::FoldCase;

std::string Hex(const unsigned char* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// ---- recorded ----

constexpr int kHashIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string Pbkdf2(const std::string& password, const std::string& salt, int iterations) {
  unsigned char out[kHashBytes];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes, out);
  return Hex(out, kHashBytes);
}

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
bool MakePasswordRecord(const std::wstring& password, std::wstring* record) {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, kSaltBytes) != 1) return false;
  std::string salt_hex = Hex(salt, kSaltBytes);
  std::string hash = Pbkdf2(WideToUtf8(password), salt_hex, kHashIterations);
  *record =
      Utf8ToWide("pbkdf2-sha256$" + std::to_string(kHashIterations) + "$" + salt_hex + "$" + hash);
  return true;
}

bool PasswordMatches(const std::wstring& record, const std::wstring& password) {
  std::string text = WideToUtf8(record);
  std::vector<std::string> parts;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, '$')) parts.push_back(part);
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  int iterations = std::atoi(parts[1].c_str());
  if (iterations <= 0) return false;
  std::string hash = Pbkdf2(WideToUtf8(password), parts[2], iterations);
  return hash.size() == parts[3].size() &&
         CRYPTO_memcmp(hash.data(), parts[3].data(), hash.size()) == 0;
}

std::wstring UserKey(const std::wstring& name) {
  return std::wstring(kRecordedUsersKey) + L"\\" + name;
}

class RecordedAccounts : public LocalAccounts {
 public:
  DWORD AddUser(const std::wstring& name, const std::wstring& password, DWORD privilege,
                DWORD flags) override {
    if (!IsValidAccountName(name)) return kNerrBadUsername;
    std::wstring record;
    if (!MakePasswordRecord(password, &record)) return kNerrInternalError;
    Key key;
    bool created = false;
    // Creating the key is the one step that tells a new account from an existing one, also
    // when two processes add the same name at once.
    if (key.Create(UserKey(name), &created) != ERROR_SUCCESS) return kNerrAccessDenied;
    if (!created) return kNerrUserExists;
    if (!key.WriteText(L"Password", record) || !key.WriteDword(L"Flags", flags) ||
        !key.WriteDword(L"Privilege", privilege)) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, UserKey(name).c_str());
      return kNerrAccessDenied;
    }
    return 0;
  }

  DWORD AddRemoteDesktopMember(const std::wstring& name) override {
    if (!IsValidAccountName(name) || !Exists(name)) return kNerrNoSuchMember;
    if (IsRemoteDesktopMember(name)) return kNerrMemberInAlias;
    Key group;
    if (group.Create(kRecordedRemoteDesktopUsersKey) != ERROR_SUCCESS) return kNerrAccessDenied;
    return group.WriteDword(StoredName(name).c_str(), 1) ? 0 : kNerrAccessDenied;
  }

  DWORD DeleteUser(const std::wstring& name) override {
    if (!IsValidAccountName(name) || !Exists(name)) return kNerrUserNotFound;
    std::wstring stored = StoredName(name);
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, UserKey(name).c_str()) != ERROR_SUCCESS)
      return kNerrAccessDenied;
    Key group;
    if (group.Open(kRecordedRemoteDesktopUsersKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
      RegDeleteValueW(group.get(), stored.c_str());
    return 0;
  }

  DWORD RenameUser(const std::wstring& name, const std::wstring& new_name) override {
    if (!IsValidAccountName(name) || !Exists(name)) return kNerrUserNotFound;
    if (!IsValidAccountName(new_name)) return kNerrBadUsername;
    if (FoldCase(name) != FoldCase(new_name) && Exists(new_name)) return kNerrUserExists;
    Key old_key;
    if (old_key.Open(UserKey(name), KEY_READ) != ERROR_SUCCESS) return kNerrUserNotFound;
    std::wstring password;
    old_key.ReadText(L"Password", &password);
    const DWORD flags = static_cast<DWORD>(old_key.ReadNumber(L"Flags"));
    const DWORD privilege = static_cast<DWORD>(old_key.ReadNumber(L"Privilege"));
    const bool member = IsRemoteDesktopMember(name);
    if (DWORD err = DeleteUser(name)) return err;
    Key key;
    if (key.Create(UserKey(new_name)) != ERROR_SUCCESS || !key.WriteText(L"Password", password) ||
        !key.WriteDword(L"Flags", flags) || !key.WriteDword(L"Privilege", privilege))
      return kNerrAccessDenied;
    if (member) AddRemoteDesktopMember(new_name);
    return 0;
  }

  DWORD SetPassword(const std::wstring& name, const std::wstring& password) override {
    if (!IsValidAccountName(name) || !Exists(name)) return kNerrUserNotFound;
    std::wstring record;
    if (!MakePasswordRecord(password, &record)) return kNerrInternalError;
    Key key;
    if (key.Open(UserKey(name), KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return kNerrAccessDenied;
    return key.WriteText(L"Password", record) ? 0 : kNerrAccessDenied;
  }

  DWORD ChangePassword(const std::wstring& name, const std::wstring& old_password,
                       const std::wstring& new_password) override {
    if (DWORD err = CheckPassword(name, old_password)) return err;
    return SetPassword(name, new_password);
  }

  DWORD CheckPassword(const std::wstring& name, const std::wstring& password) override {
    if (!IsValidAccountName(name)) return kNerrUserNotFound;
    Key key;
    if (key.Open(UserKey(name), KEY_READ) != ERROR_SUCCESS) return kNerrUserNotFound;
    std::wstring record;
    if (!key.ReadText(L"Password", &record)) return kNerrInvalidPassword;
    return PasswordMatches(record, password) ? 0 : kNerrInvalidPassword;
  }

  DWORD EnumUsers(DWORD* resume, size_t max_entries, std::vector<AccountInfo>* page) override {
    page->clear();
    Key users;
    // No account was ever made: an empty list, not an error.
    if (users.Open(kRecordedUsersKey, KEY_READ) != ERROR_SUCCESS) return 0;
    std::vector<std::wstring> names = users.SubkeyNames();
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
      return FoldCase(a) < FoldCase(b);
    });
    size_t index = *resume;
    while (index < names.size() && page->size() < std::max<size_t>(1, max_entries)) {
      Key key;
      AccountInfo info;
      info.name = names[index++];
      if (key.Open(UserKey(info.name), KEY_READ) == ERROR_SUCCESS) {
        info.flags = static_cast<DWORD>(key.ReadNumber(L"Flags"));
        info.privilege = static_cast<DWORD>(key.ReadNumber(L"Privilege"));
      }
      page->push_back(std::move(info));
    }
    *resume = static_cast<DWORD>(index);
    return index < names.size() ? kNerrMoreData : 0;
  }

  bool IsRemoteDesktopMember(const std::wstring& name) override {
    if (!IsValidAccountName(name)) return false;
    Key group;
    if (group.Open(kRecordedRemoteDesktopUsersKey, KEY_READ) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    std::string data;
    return group.ReadRaw(name.c_str(), &type, &data);
  }

 private:
  static bool Exists(const std::wstring& name) {
    Key key;
    return key.Open(UserKey(name), KEY_READ) == ERROR_SUCCESS;
  }
  // The name as the account was created (names compare without case, as on Windows).
  static std::wstring StoredName(const std::wstring& name) {
    Key users;
    if (users.Open(kRecordedUsersKey, KEY_READ) == ERROR_SUCCESS) {
      for (const auto& stored : users.SubkeyNames())
        if (FoldCase(stored) == FoldCase(name)) return stored;
    }
    return name;
  }
};

// ---- system ----

struct UidRange {
  uid_t min = 1000;
  uid_t max = 60000;
};

UidRange NormalUidRange() {
  UidRange range;
  std::ifstream defs("/etc/login.defs");
  std::string line;
  while (std::getline(defs, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    if (!(fields >> key >> value) || value <= 0) continue;
    if (key == "UID_MIN") range.min = static_cast<uid_t>(value);
    if (key == "UID_MAX") range.max = static_cast<uid_t>(value);
  }
  return range;
}

bool LookUpUser(const std::string& name, uid_t* uid, gid_t* gid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (uid) *uid = pw.pw_uid;
  if (gid) *gid = pw.pw_gid;
  return true;
}

bool GroupMembers(const std::string& group, gid_t* gid, std::vector<std::string>* members) {
  struct group gr {};
  struct group* found = nullptr;
  std::vector<char> buf(65536);
  if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (gid) *gid = gr.gr_gid;
  if (members) {
    for (char** m = gr.gr_mem; m && *m; ++m) members->emplace_back(*m);
  }
  return true;
}

// A password fit for chpasswd's "name:password" lines.
bool PasswordFitsLine(const std::string& password) {
  return password.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// crypt() comes from libxcrypt, loaded when first needed so the platform library does not
// depend on it for anything else.
std::string Crypt(const std::string& password, const std::string& setting) {
  using CryptFn = char* (*)(const char*, const char*);
  static std::mutex mutex;
  static CryptFn fn = [] {
    void* lib = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<CryptFn>(dlsym(lib, "crypt")) : nullptr;
  }();
  if (!fn) return "";
  std::lock_guard<std::mutex> lock(mutex);
  const char* hashed = fn(password.c_str(), setting.c_str());
  return hashed && hashed[0] != '*' ? hashed : "";
}

class SystemAccounts : public LocalAccounts {
 public:
  explicit SystemAccounts(std::string group) : group_(std::move(group)) {}

  DWORD AddUser(const std::wstring& wname, const std::wstring& wpassword, DWORD /*privilege*/,
                DWORD /*flags*/) override {
    if (!IsValidAccountName(wname)) return kNerrBadUsername;
    const std::string name = WideToUtf8(wname), password = WideToUtf8(wpassword);
    if (!PasswordFitsLine(password)) return kNerrInvalidParameter;
    if (LookUpUser(name, nullptr, nullptr)) return kNerrUserExists;
    // A home and a shell, which an xrdp desktop session needs; passwords never expire by
    // default, as the Windows account's flags ask.
    CommandResult add =
        RunCommand({"useradd", "--create-home", "--shell", "/bin/bash", "--", name});
    if (add.exit_code == 9) return kNerrUserExists;
    if (add.exit_code == 3 || add.exit_code == 19) return kNerrBadUsername;
    if (add.exit_code != 0) return add.exit_code == 1 ? kNerrAccessDenied : kNerrInternalError;
    if (RunCommand({"chpasswd"}, name + ":" + password + "\n").exit_code != 0) {
      // An account whose password could not be set is taken back rather than left locked.
      RunCommand({"userdel", "--", name});
      return kNerrPasswordTooShort;
    }
    return 0;
  }

  DWORD AddRemoteDesktopMember(const std::wstring& wname) override {
    if (!IsValidAccountName(wname)) return kNerrNoSuchMember;
    const std::string name = WideToUtf8(wname);
    gid_t group_id = 0;
    if (!GroupMembers(group_, &group_id, nullptr)) return kNerrGroupNotFound;
    if (!LookUpUser(name, nullptr, nullptr)) return kNerrNoSuchMember;
    if (IsRemoteDesktopMember(wname)) return kNerrMemberInAlias;
    return RunCommand({"usermod", "--append", "--groups", group_, "--", name}).exit_code == 0
               ? 0
               : kNerrInternalError;
  }

  DWORD DeleteUser(const std::wstring& wname) override {
    if (DWORD err = CheckChangeable(wname)) return err;
    // The home folder stays, as a Windows profile does.
    return RunCommand({"userdel", "--", WideToUtf8(wname)}).exit_code == 0 ? 0 : kNerrInternalError;
  }

  DWORD RenameUser(const std::wstring& wname, const std::wstring& wnew_name) override {
    if (DWORD err = CheckChangeable(wname)) return err;
    if (!IsValidAccountName(wnew_name)) return kNerrBadUsername;
    const std::string new_name = WideToUtf8(wnew_name);
    if (LookUpUser(new_name, nullptr, nullptr)) return kNerrUserExists;
    CommandResult r = RunCommand({"usermod", "--login", new_name, "--", WideToUtf8(wname)});
    if (r.exit_code == 9) return kNerrUserExists;
    return r.exit_code == 0 ? 0 : kNerrInternalError;
  }

  DWORD SetPassword(const std::wstring& wname, const std::wstring& wpassword) override {
    if (DWORD err = CheckChangeable(wname)) return err;
    const std::string password = WideToUtf8(wpassword);
    if (!PasswordFitsLine(password)) return kNerrInvalidParameter;
    return RunCommand({"chpasswd"}, WideToUtf8(wname) + ":" + password + "\n").exit_code == 0
               ? 0
               : kNerrPasswordTooShort;
  }

  DWORD ChangePassword(const std::wstring& wname, const std::wstring& old_password,
                       const std::wstring& new_password) override {
    if (DWORD err = CheckChangeable(wname)) return err;
    if (DWORD err = CheckPassword(wname, old_password)) return err;
    return SetPassword(wname, new_password);
  }

  DWORD CheckPassword(const std::wstring& wname, const std::wstring& wpassword) override {
    if (!IsValidAccountName(wname)) return kNerrUserNotFound;
    const std::string name = WideToUtf8(wname);
    if (!LookUpUser(name, nullptr, nullptr)) return kNerrUserNotFound;
    spwd sp{};
    spwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getspnam_r(name.c_str(), &sp, buf.data(), buf.size(), &found) != 0 || !found)
      return kNerrAccessDenied;  // only root reads the shadow file
    const std::string stored = found->sp_pwdp ? found->sp_pwdp : "";
    if (stored.empty() || stored[0] == '!' || stored[0] == '*') return kNerrInvalidPassword;
    const std::string hashed = Crypt(WideToUtf8(wpassword), stored);
    return !hashed.empty() && hashed.size() == stored.size() &&
                   CRYPTO_memcmp(hashed.data(), stored.data(), stored.size()) == 0
               ? 0
               : kNerrInvalidPassword;
  }

  DWORD EnumUsers(DWORD* resume, size_t max_entries, std::vector<AccountInfo>* page) override {
    page->clear();
    FILE* file = std::fopen("/etc/passwd", "re");
    if (!file) return kNerrAccessDenied;
    const UidRange range = NormalUidRange();
    std::vector<std::string> admins;
    for (const char* group : {"sudo", "wheel", "admin"}) GroupMembers(group, nullptr, &admins);
    std::vector<AccountInfo> all;
    passwd pw{};
    passwd* entry = nullptr;
    std::vector<char> buf(16384);
    while (fgetpwent_r(file, &pw, buf.data(), buf.size(), &entry) == 0 && entry) {
      if (entry->pw_uid < range.min || entry->pw_uid > range.max) continue;
      AccountInfo info;
      info.name = Utf8ToWide(entry->pw_name);
      info.flags = UF_NORMAL_ACCOUNT;
      info.privilege = std::find(admins.begin(), admins.end(), entry->pw_name) != admins.end()
                           ? USER_PRIV_ADMIN
                           : USER_PRIV_USER;
      all.push_back(std::move(info));
    }
    std::fclose(file);
    std::sort(all.begin(), all.end(),
              [](const AccountInfo& a, const AccountInfo& b) { return a.name < b.name; });
    size_t index = *resume;
    while (index < all.size() && page->size() < std::max<size_t>(1, max_entries))
      page->push_back(all[index++]);
    *resume = static_cast<DWORD>(index);
    return index < all.size() ? kNerrMoreData : 0;
  }

  bool IsRemoteDesktopMember(const std::wstring& wname) override {
    if (!IsValidAccountName(wname)) return false;
    const std::string name = WideToUtf8(wname);
    gid_t user_gid = 0, group_id = 0;
    std::vector<std::string> members;
    if (!LookUpUser(name, nullptr, &user_gid) || !GroupMembers(group_, &group_id, &members))
      return false;
    return user_gid == group_id || std::find(members.begin(), members.end(), name) != members.end();
  }

 private:
  // Only the machine's normal accounts may be changed; root and the system accounts never.
  DWORD CheckChangeable(const std::wstring& wname) const {
    if (!IsValidAccountName(wname)) return kNerrUserNotFound;
    uid_t uid = 0;
    if (!LookUpUser(WideToUtf8(wname), &uid, nullptr)) return kNerrUserNotFound;
    const UidRange range = NormalUidRange();
    return uid >= range.min && uid <= range.max ? 0 : kNerrAccessDenied;
  }

  const std::string group_;
};

}  // namespace

bool IsValidAccountName(const std::wstring& name) {
  if (name.empty() || name.size() > 20) return false;
  bool only_dots_and_blanks = true;
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    if (std::wstring_view(L"/\\[]:;|=,+*?<>\"@").find(c) != std::wstring_view::npos) return false;
    if (c != L'.' && c != L' ') only_dots_and_blanks = false;
  }
  return !only_dots_and_blanks;
}

std::unique_ptr<LocalAccounts> MakeRecordedAccounts() {
  return std::make_unique<RecordedAccounts>();
}

std::unique_ptr<LocalAccounts> MakeSystemAccounts(const std::string& remote_desktop_group) {
  return std::make_unique<SystemAccounts>(remote_desktop_group);
}

}  // namespace zelt::platform
