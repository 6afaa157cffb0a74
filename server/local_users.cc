#include "server/local_users.h"

#include <cstdio>
#include <ctime>
#include <cwctype>

#include "common/identity.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/local_accounts.h"
#include "server/host_backends.h"

namespace {

using zelt::platform::AccountInfo;

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Only this machine is managed: a server name must name it.
bool IsLocalServer(const wchar_t* server) {
  if (server == nullptr || *server == L'\0') return true;
  std::wstring name = server;
  if (name.rfind(L"\\\\", 0) == 0) name = name.substr(2);
  name = Lower(name);
  return name == L"." || name == L"localhost" || name == L"127.0.0.1" ||
         name == Lower(GetDeviceName());
}

void LogCreateFailure(const std::wstring& name, DWORD code) {
  CreateSoftwareLog(std::to_string(std::time(nullptr)) + ": === create user: " +
                    zelt::server::LogSafeName(name) + ", ret: " + std::to_string(code) + " === \n");
}

// Pages of the enumeration, as the platform hands them out.
constexpr size_t kEnumPage = 64;

}  // namespace

namespace zelt::server {

std::string LogSafeName(const std::wstring& name) {
  std::wstring safe = name.substr(0, 64);
  for (auto& c : safe) {
    if (c < 0x20 || c == 0x7F) c = L'?';
  }
  return ws2s(safe);
}

}  // namespace zelt::server

bool AddUser(const wchar_t* server, const std::wstring& name, const std::wstring& password,
             bool& existed) {
  existed = false;
  DWORD code = 0;
  if (!IsLocalServer(server)) {
    code = zelt::platform::kNerrBadNetPath;
  } else if (!zelt::platform::IsValidAccountName(name)) {
    code = zelt::platform::kNerrBadUsername;
  } else {
    code = zelt::server::MakeLocalAccounts()->AddUser(
        name, password, zelt::platform::USER_PRIV_USER,
        zelt::platform::UF_SCRIPT | zelt::platform::UF_NORMAL_ACCOUNT |
            zelt::platform::UF_DONT_EXPIRE_PASSWD);
  }
  if (code == 0) return true;
  if (code == zelt::platform::kNerrUserExists) {
    existed = true;
    return true;
  }
  LogCreateFailure(name, code);
  return false;
}

bool AddUserToRemoteGroup(std::wstring name) {
  if (!zelt::platform::IsValidAccountName(name)) return false;
  return zelt::server::MakeLocalAccounts()->AddRemoteDesktopMember(name) == 0;
}

bool DelLocalUser(const wchar_t* server, const std::wstring& name) {
  if (!IsLocalServer(server) || !zelt::platform::IsValidAccountName(name)) return false;
  return zelt::server::MakeLocalAccounts()->DeleteUser(name) == 0;
}

bool MondUserName(const std::wstring& /*ignored*/, const std::wstring& name,
                  const std::wstring& new_name) {
  if (!zelt::platform::IsValidAccountName(name) || !zelt::platform::IsValidAccountName(new_name))
    return false;
  return zelt::server::MakeLocalAccounts()->RenameUser(name, new_name) == 0;
}

int MondifyPassword(const std::wstring& name, const std::wstring& password) {
  if (!zelt::platform::IsValidAccountName(name)) return 0;
  return zelt::server::MakeLocalAccounts()->SetPassword(name, password) == 0 ? 1 : 0;
}

int MondifyPassword(const std::wstring& domain, const std::wstring& name,
                    const std::wstring& old_password, const std::wstring& new_password) {
  if (!IsLocalServer(domain.c_str()) || !zelt::platform::IsValidAccountName(name)) return 0;
  return zelt::server::MakeLocalAccounts()->ChangePassword(name, old_password, new_password) == 0
             ? 1
             : 0;
}

int ListUsers(const wchar_t* server, std::vector<std::wstring>& names) {
  if (!IsLocalServer(server)) return 0;
  auto accounts = zelt::server::MakeLocalAccounts();
  DWORD resume = 0;
  while (true) {
    std::vector<AccountInfo> page;
    DWORD err = accounts->EnumUsers(&resume, kEnumPage, &page);
    if (err != 0 && err != zelt::platform::kNerrMoreData) break;
    for (const auto& account : page) {
      if (!account.name.empty()) names.push_back(account.name);
    }
    if (err != zelt::platform::kNerrMoreData) break;
  }
  return 0;
}

std::vector<std::string> GetAdminUserList() {
  std::vector<std::string> printed;
  auto accounts = zelt::server::MakeLocalAccounts();
  DWORD resume = 0;
  while (true) {
    std::vector<AccountInfo> page;
    DWORD err = accounts->EnumUsers(&resume, kEnumPage, &page);
    if (err != 0 && err != zelt::platform::kNerrMoreData) {
      std::fprintf(stderr, "A system error has occurred: %u\n", err);
      break;
    }
    for (const auto& account : page) {
      const std::string name = ws2s(account.name);
      std::printf("\t-- %s\n", name.c_str());
      if (account.privilege == zelt::platform::USER_PRIV_ADMIN) std::printf("admin\n");
      printed.push_back(name);
    }
    if (err != zelt::platform::kNerrMoreData) break;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "Total of %d users\n\n", static_cast<int>(printed.size()));
  return printed;
}
