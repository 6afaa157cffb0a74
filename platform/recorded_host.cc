#include "platform/recorded_host.h"

#include "platform/hive_key.h"
#include "platform/service_control.h"

namespace zelt::platform {
namespace {

struct DefaultValue {
  const wchar_t* key;
  const wchar_t* name;
  DWORD value;
};

// A fresh Windows Server: Remote Desktop denied until switched on, the standard port, NLA and
// negotiated security, and the administrator consent prompt.
constexpr DefaultValue kDefaults[] = {
    {L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server", L"fDenyTSConnections", 1},
    {L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp", L"PortNumber",
     3389},
    {L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp", L"SecurityLayer",
     2},
    {L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
     L"UserAuthentication", 1},
    {L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp", L"PortNumber",
     3389},
    {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", L"EnableLUA", 1},
    {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
     L"ConsentPromptBehaviorAdmin", 5},
};

bool HasValue(const internal::HiveKey& key, const wchar_t* name) {
  DWORD type = 0;
  std::string data;
  return key.ReadRaw(name, &type, &data);
}

}  // namespace

bool EnsureRecordedHostDefaults(const std::wstring& term_service_command) {
  bool ok = true;
  for (const DefaultValue& d : kDefaults) {
    internal::HiveKey key;
    if (key.Create(d.key) != ERROR_SUCCESS) return false;
    if (!HasValue(key, d.name)) ok = key.WriteDword(d.name, d.value) && ok;
  }
  internal::HiveKey service;
  if (service.Create(std::wstring(kServicesKey) + L"\\TermService") != ERROR_SUCCESS) return false;
  if (!HasValue(service, L"ImagePath"))
    ok = service.WriteText(L"ImagePath", term_service_command) && ok;
  if (!HasValue(service, L"Start")) ok = service.WriteDword(L"Start", 3) && ok;
  return ok;
}

}  // namespace zelt::platform
