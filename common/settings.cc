#include "common/settings.h"

#include "common/files.h"
#include "common/library_constants.h"
#include "common/registry.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/system_info.h"

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"ZELT-RDS";
constexpr const wchar_t* kPoliciesSystemKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const wchar_t* kLinkedConnections = L"EnableLinkedConnections";
// A read returns at most 259 characters.
constexpr DWORD kReadBuffer = 260;

std::wstring SettingsFile(const wchar_t* name) {
  std::wstring folder = zelt::common::ProgramDataFolder();
  return folder.empty() ? L"" : folder + L"/" + name;
}

void WriteSetting(const wchar_t* file_name, const wchar_t* section, const wchar_t* key,
                  const wchar_t* value) {
  std::wstring folder = zelt::common::ProgramDataFolder();
  if (folder.empty()) return;
  if (!FolderExists(folder) && !CreateDeepDirectory(folder.c_str())) return;
  std::wstring file = folder + L"/" + file_name;
  WritePrivateProfileStringW(section, key, value, file.c_str());
}

std::wstring ReadSetting(const wchar_t* file_name, const wchar_t* section, const wchar_t* key,
                         const wchar_t* def) {
  std::wstring fallback = def ? def : L"";
  std::wstring file = SettingsFile(file_name);
  if (file.empty() || !FileExists(file)) return fallback;
  wchar_t buf[kReadBuffer] = {};
  GetPrivateProfileStringW(section, key, fallback.c_str(), buf, kReadBuffer, file.c_str());
  return buf;
}

}  // namespace

namespace zelt::common {

std::wstring ProgramDataFolder() {
  std::string appdata = zelt::platform::AppDataDir();
  if (appdata.empty()) return L"";
  return zelt::platform::Utf8ToWide(appdata) + L"/" + kProgramFolderName;
}

std::wstring ConfigFilePath() { return SettingsFile(kConfigFileName); }

}  // namespace zelt::common

void SetVantorConfig(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  WriteSetting(zelt::common::kConfigFileName, section, key, value);
}

std::wstring GetVantorConfig(const wchar_t* section, const wchar_t* key, const wchar_t* def) {
  return ReadSetting(zelt::common::kConfigFileName, section, key, def);
}

void SetTaskConfig(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  WriteSetting(zelt::common::kTaskFileName, section, key, value);
}

std::wstring GetTaskConfig(const wchar_t* section, const wchar_t* key, const wchar_t* def) {
  return ReadSetting(zelt::common::kTaskFileName, section, key, def);
}

bool SetStartup(bool on) {
  bool changed;
  if (on) {
    std::wstring exe = zelt::platform::Utf8ToWide(zelt::platform::ExecutablePath());
    changed = RegWrite(HKEY_LOCAL_MACHINE, kRunKey, REG_SZ, kRunValue,
                       reinterpret_cast<const BYTE*>(exe.c_str()),
                       static_cast<DWORD>((exe.size() + 1) * sizeof(wchar_t)));
  } else {
    changed = RegDelete(HKEY_LOCAL_MACHINE, kRunKey, kRunValue);
    if (!changed) {
      // Already off is not a failure, provided we could have changed it.
      DWORD type = 0, size = 0;
      HKEY key = nullptr;
      bool writable =
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS;
      if (key) RegCloseKey(key);
      changed = writable && !RegRead(HKEY_LOCAL_MACHINE, kRunKey, &type, kRunValue, nullptr, &size);
    }
  }
  if (changed) SetVantorConfig(zelt::common::kSettingsSection, L"Startup", on ? L"on" : L"off");
  return changed;
}

void CheckUACReg() {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegRead(HKEY_LOCAL_MACHINE, kPoliciesSystemKey, &type, kLinkedConnections,
              reinterpret_cast<BYTE*>(&value), &size) &&
      type == REG_DWORD && value == 1)
    return;
  value = 1;
  RegWrite(HKEY_LOCAL_MACHINE, kPoliciesSystemKey, REG_DWORD, kLinkedConnections,
           reinterpret_cast<const BYTE*>(&value), sizeof value);
}
