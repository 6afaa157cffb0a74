#include "services/rdphost/app_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/desktop_entry.h"
#include "platform/registry.h"
#include "services/rdphost/rail_pdu.h"

namespace zelt::rdphost {
namespace {

bool ReadString(HKEY key, const wchar_t* name, std::wstring* out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > 64 * 1024) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Publishing writes the characters without a terminating NUL; other writers add one.
  text.resize(got / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  *out = text;
  return true;
}

bool ReadDword(HKEY key, const wchar_t* name, DWORD* out) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return false;
  }
  *out = value;
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string OnPath(const std::string& name) {
  // A fixed search path: the daemon's own PATH is not the user's business, and a relative entry
  // would let the working folder choose the program.
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/games"}) {
    std::string candidate = std::string(dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

LaunchPlan Fail(LaunchPlan plan, uint16_t result, std::string why) {
  plan.result = result;
  plan.why = std::move(why);
  return plan;
}

}  // namespace

LaunchPlan PlanLaunch(const std::string& exec_program, const std::string& exec_arguments,
                      const platform::DriveMap& drives) {
  LaunchPlan plan;
  plan.alias = AliasOf(exec_program);
  if (plan.alias.empty()) {
    return Fail(plan, kExecNotInAllowList, "not an alias of the allow-list");
  }
  std::wstring key_path = std::wstring(kAllowListKey) + platform::Utf8ToWide(plan.alias);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return Fail(plan, kExecNotInAllowList, "alias not in the allow-list");
  }
  std::wstring path, required;
  DWORD setting = 1;
  bool has_path = ReadString(key, L"Path", &path);
  ReadDword(key, L"CommandLineSetting", &setting);
  ReadString(key, L"RequiredCommandLine", &required);
  RegCloseKey(key);
  if (!has_path || path.empty())
    return Fail(plan, kExecFileNotFound, "allow-list entry has no Path");

  std::string target = platform::ResolveWindowsPath(path, drives);
  if (target.empty()) return Fail(plan, kExecFileNotFound, "Path does not exist on this host");
  std::vector<std::string> fixed_args;
  if (EndsWith(target, ".desktop")) {
    platform::DesktopEntry entry;
    std::string error;
    if (!platform::ReadDesktopEntryFile(target, &entry, &error)) {
      return Fail(plan, kExecFileNotFound, "application entry unreadable: " + error);
    }
    target = platform::WideToUtf8(entry.program);
    if (target.find('/') == std::string::npos) target = OnPath(target);
    // The entry's arguments arrive joined by blanks, field codes already removed.
    fixed_args = SplitCommandLine(platform::WideToUtf8(entry.arguments));
    plan.working_dir = platform::WideToUtf8(entry.working_dir);
  }
  if (target.empty() || !IsExecutableFile(target)) {
    return Fail(plan, kExecFileNotFound, "program missing or not executable");
  }
  plan.program = target;
  plan.argv.push_back(target);
  plan.argv.insert(plan.argv.end(), fixed_args.begin(), fixed_args.end());
  // 0: no arguments from anyone; 1: the client's; 2: only the required ones.
  std::vector<std::string> extra;
  if (setting == 1) extra = SplitCommandLine(exec_arguments);
  if (setting == 2) extra = SplitCommandLine(platform::WideToUtf8(required));
  plan.argv.insert(plan.argv.end(), extra.begin(), extra.end());
  plan.result = kExecOk;
  return plan;
}

int RegistryRdpPort() {
  HKEY key = nullptr;
  DWORD value = 0, type = 0, size = sizeof value;
  const wchar_t* path =
      L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
  int port = 3389;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    if (RegQueryValueExW(key, L"PortNumber", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value > 0 && value < 65536) {
      port = static_cast<int>(value);
    }
    RegCloseKey(key);
  }
  return port;
}

}  // namespace zelt::rdphost
