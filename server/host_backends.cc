#include "server/host_backends.h"

#include <cwctype>

#include "common/library_constants.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/xrdp_config.h"

namespace zelt::server {

namespace {

std::wstring Setting(const wchar_t* key, const wchar_t* fallback) {
  return GetVantorConfig(zelt::common::kSettingsSection, key, fallback);
}

bool IsSystem(const wchar_t* key) {
  std::wstring value = Setting(key, kRecordedBackend);
  for (auto& c : value) c = static_cast<wchar_t>(std::towlower(c));
  return value == kSystemBackend;
}

}  // namespace

bool RdpHostIsSystem() { return IsSystem(kRdpHostBackendKey); }
bool FirewallIsSystem() { return IsSystem(kFirewallBackendKey); }
bool AccountsAreSystem() { return IsSystem(kAccountBackendKey); }

std::string XrdpIniPath() {
  std::wstring path = Setting(
      kXrdpIniPathKey, zelt::platform::Utf8ToWide(zelt::platform::kDefaultXrdpIniPath).c_str());
  return zelt::platform::WideToUtf8(path);
}

std::unique_ptr<zelt::platform::ServiceControl> MakeServiceControl() {
  return RdpHostIsSystem() ? zelt::platform::MakeXrdpServiceControl()
                           : zelt::platform::MakeRecordedServiceControl();
}

std::unique_ptr<zelt::platform::Firewall> MakeFirewall() {
  return FirewallIsSystem() ? zelt::platform::MakeNftablesFirewall()
                            : zelt::platform::MakeRecordedFirewall();
}

std::unique_ptr<zelt::platform::LocalAccounts> MakeLocalAccounts() {
  if (!AccountsAreSystem()) return zelt::platform::MakeRecordedAccounts();
  std::wstring group = Setting(kRemoteDesktopGroupKey, kDefaultRemoteDesktopGroup);
  if (group.empty()) group = kDefaultRemoteDesktopGroup;
  return zelt::platform::MakeSystemAccounts(zelt::platform::WideToUtf8(group));
}

}  // namespace zelt::server
