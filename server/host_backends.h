// Which backend carries out the host facilities of the server library, read from the settings
// (section "Settings" of config.ini) on every call, so a change takes effect at the next
// operation. "recorded" (the default) keeps everything in the registry hive and changes nothing
// on the machine; "system" acts on this Linux host. Any thread may call these.
#pragma once

#include <memory>
#include <string>

#include "platform/firewall.h"
#include "platform/local_accounts.h"
#include "platform/service_control.h"

namespace zelt::server {

// "RdpHostBackend": the Remote Desktop service ("TermService") and its port. "system" controls
// xrdp and also writes the port into xrdp's configuration file.
inline constexpr const wchar_t* kRdpHostBackendKey = L"RdpHostBackend";
// "XrdpIniPath": that file, default /etc/xrdp/xrdp.ini.
inline constexpr const wchar_t* kXrdpIniPathKey = L"XrdpIniPath";
// "FirewallBackend": the rules the netsh helper adds; "system" is an nftables table of our own.
inline constexpr const wchar_t* kFirewallBackendKey = L"FirewallBackend";
// "AccountBackend": local accounts; "system" makes Linux accounts.
inline constexpr const wchar_t* kAccountBackendKey = L"AccountBackend";
// "RemoteDesktopGroup": the Unix group of the system account backend that stands for "Remote
// Desktop Users", default tsusers (the group xrdp-sesman admits).
inline constexpr const wchar_t* kRemoteDesktopGroupKey = L"RemoteDesktopGroup";
inline constexpr const wchar_t* kDefaultRemoteDesktopGroup = L"tsusers";

inline constexpr const wchar_t* kRecordedBackend = L"recorded";
inline constexpr const wchar_t* kSystemBackend = L"system";

// True when the setting names the system backend (any other value means recorded).
bool RdpHostIsSystem();
bool FirewallIsSystem();
bool AccountsAreSystem();

std::string XrdpIniPath();

std::unique_ptr<zelt::platform::ServiceControl> MakeServiceControl();
std::unique_ptr<zelt::platform::Firewall> MakeFirewall();
std::unique_ptr<zelt::platform::LocalAccounts> MakeLocalAccounts();

}  // namespace zelt::server
