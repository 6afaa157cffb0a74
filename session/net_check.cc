// Network checks of the session: the reachability probes, the proxy probe, and the proxy
// settings kept in the database and in the engine configuration file.
#include "session/net_check.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/clock.h"
#include "common/hashing.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/tcp_send.h"
#include "platform/window_message.h"
#include "session/user.h"
#include "session/win_http_client.h"
#include "store/proxy_records.h"

namespace {

struct CustomNetLinkArgs {
  HWND hwnd;
  std::wstring address;
  int n;
  User* self;
};

struct ProxyCheckArgs {
  HWND hwnd;
  std::string host;
  std::string port;
  std::string user;
  std::string pwd;
  User* self;
};

std::string Now() { return zelt::common::NowText(); }

bool ProbeStatus200(const std::wstring& url, int timeout_ms, bool* sent) {
  WinHttpClient client(url);
  client.SetTimeouts(0, timeout_ms, timeout_ms, timeout_ms);
  *sent = client.Send(L"GET");
  return *sent && client.GetStatusText() == L"200";
}

std::string Setting(const wchar_t* key, const wchar_t* fallback) {
  return ws2s(GetVantorConfig(zelt::common::kSettingsSection, key, fallback));
}

std::string ProxySection(int flag, const std::string& host, const std::string& port,
                         const std::string& user, const std::string& pwd) {
  std::string section = "(Proxy){\n\t(Enable){" + std::to_string(flag) + "}\n\t(Host){";
  if (!host.empty() && !port.empty()) section += host + ":" + port;
  section += "}\n\t(User){" + user + "}\n\t(Pass){" + pwd + "}\n}";
  return section;
}

// Replaces the "(Proxy)" section at the end of the engine configuration file. A missing or
// empty file, or one whose new copy cannot be written, is left alone.
void WriteProxySection(const std::string& section) {
  namespace fs = std::filesystem;
  fs::path path = zelt::platform::WritableProgramFile(zelt::common::kEngineConfigFileName);
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return;
  size_t marker = text.find("(Proxy)");
  std::string updated =
      (marker != std::string::npos && marker > 0) ? text.substr(0, marker) : text + "\n";
  updated += section;

  fs::path fresh = path;
  fresh += ".new";
  std::error_code ec;
  fs::remove(fresh, ec);
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!out) return;
    // The file holds the account password: owner only.
    fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    out.write(updated.data(), static_cast<std::streamsize>(updated.size()));
    if (!out.flush()) {
      out.close();
      fs::remove(fresh, ec);
      return;
    }
  }
  if (!fs::remove(path, ec)) return;
  fs::rename(fresh, path, ec);
}

}  // namespace

// ---- reachability ----

bool User::api_checknetlink() {
  std::wstring url = GetVantorConfig(zelt::common::kSettingsSection, zelt::session::kNetCheckUrlKey,
                                     zelt::session::kDefaultNetCheckUrl);
  bool sent = false;
  bool reachable = ProbeStatus200(url, 5000, &sent);
  if (!sent) {
    SetIsVisitNet(false);
    return false;
  }
  if (reachable) SetIsVisitNet(true);
  return reachable;
}

bool User::api_checkCustomNetlink(HWND, const std::wstring& address) {
  bool sent = false;
  return ProbeStatus200(address, 10000, &sent);
}

void User::CheckNetLink() {
  // No thread to be had: the timer asks again on its next tick.
  workers_.Start([this] { CheckNetLinkProc(this); });
}

void User::CheckNetLinkProc(void* arg) {
  auto* self = static_cast<User*>(arg);
  if (self == nullptr) return;
  bool reachable = self->api_checknetlink();
  SendMessageW(self->getMainHwnd(), WM_NETLINK_RESULT, reachable ? 1 : 0, 0);
}

void User::CheckCustomNetLink(HWND hwnd, const std::wstring& address, int n) {
  CustomNetLinkArgs args{hwnd, address, n, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::CheckCustomNetLinkProc,
                           &args);
}

void User::CheckCustomNetLinkProc(void* arg) {
  auto args = zelt::common::TakeArgs<CustomNetLinkArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  bool reachable = args.self->api_checkCustomNetlink(args.hwnd, args.address);
  SendMessageW(args.hwnd, WM_NETLINK_RESULT, reachable ? 1 : 0, static_cast<LPARAM>(args.n));
}

// ---- proxy probe ----

void User::CheckProxyInfo(HWND hwnd, const std::string& host, const std::string& port,
                          const std::string& user, const std::string& pwd) {
  ProxyCheckArgs args{hwnd, host, port, user, pwd, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::CheckProxyInfoProc,
                           &args);
}

void User::CheckProxyInfoProc(void* arg) {
  auto args = zelt::common::TakeArgs<ProxyCheckArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  args.self->api_checkProxyInfo(args.hwnd, args.host, args.port, args.user, args.pwd);
}

int User::api_checkProxyInfo(HWND, const std::string& host, const std::string& port,
                             const std::string& user, const std::string& pwd) {
  char credentials[128];
  int n = std::snprintf(credentials, sizeof credentials, "%s:%s", user.c_str(), pwd.c_str());
  if (n <= 0 || n >= static_cast<int>(sizeof credentials)) return 255;
  std::string basic = Base64Encode(std::string(credentials, static_cast<size_t>(n)));

  std::string service_host =
      Setting(zelt::session::kTunnelServiceHostKey, zelt::session::kDefaultTunnelServiceHost);
  std::vector<std::string> addresses = zelt::platform::ResolveIPv4(service_host);
  std::string target = (addresses.empty() ? Setting(zelt::session::kTunnelServiceFallbackKey,
                                                    zelt::session::kDefaultTunnelServiceFallback)
                                          : addresses.front()) +
                       ":" + std::to_string(zelt::session::kTunnelServicePort);
  CreateSoftwareLog(Now() + ": === checkProxy === " + target + "\n");

  char request[256] = {};
  n = std::snprintf(request, sizeof request,
                    "CONNECT %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: pgTunnel client 1.0\r\n"
                    "Proxy-Authorization: Basic %s\r\n\r\n",
                    target.c_str(), target.c_str(), basic.c_str());
  if (n < 0 || n >= static_cast<int>(sizeof request)) return 255;

  auto log_step = [](zelt::platform::TcpSendStep step) {
    using zelt::platform::TcpSendStep;
    const char* what = nullptr;
    switch (step) {
      case TcpSendStep::kResolveFailed:
        what = "getaddrinfo failed";
        break;
      case TcpSendStep::kSocketFailed:
        what = "socket() failed";
        break;
      case TcpSendStep::kConnectFailed:
        what = "connect() failed";
        break;
      case TcpSendStep::kNoAddressLeft:
        what = "socket() failed 123";
        break;
      case TcpSendStep::kSendFailed:
        what = "send() failed";
        break;
      case TcpSendStep::kSent:
        what = "succ";
        break;
      case TcpSendStep::kShutdownFailed:
        break;
    }
    if (what) CreateSoftwareLog(Now() + ": === checkProxy === " + what + " === \n");
  };
  bool ok = zelt::platform::TcpSendOnce(host, port, std::string(request, sizeof request),
                                        zelt::session::kProxyConnectTimeoutMs, 5, log_step);
  return ok ? 0 : 1;
}

// ---- proxy settings ----

bool User::SetProxyInfo(int proxy_flag, std::string host, std::string port, std::string user,
                        std::string pwd) {
  ProxyInfo info{proxy_flag, host, port, user, pwd};
  if (!zelt::store::SaveProxy(db_path(), info)) return false;
  WriteProxySection(ProxySection(proxy_flag, host, port, user, pwd));
  return true;
}

User::ProxyInfo User::GetProxyInfo() { return zelt::store::LoadProxy(db_path()); }
