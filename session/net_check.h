// Settings and fixed values of the session's network checks (session/net_check.cc): the
// reachability probe's address and the tunnel service that the proxy probe asks the proxy to
// reach. Constants only.
#pragma once

namespace zelt::session {

// Section "Settings" of config.ini. The probe needs a site that answers 200 over plain HTTP.
inline constexpr const wchar_t* kNetCheckUrlKey = L"NetCheckUrl";
inline constexpr const wchar_t* kDefaultNetCheckUrl = L"http://www.example.com/";

// CONNECT target of the proxy probe: the tunnel service's host name (IPv4), the address used
// when it cannot be resolved, and the service port.
inline constexpr const wchar_t* kTunnelServiceHostKey = L"TunnelServiceHost";
inline constexpr const wchar_t* kDefaultTunnelServiceHost = L"127.0.0.1";
inline constexpr const wchar_t* kTunnelServiceFallbackKey = L"TunnelServiceFallback";
inline constexpr const wchar_t* kDefaultTunnelServiceFallback = L"127.0.0.1";
inline constexpr int kTunnelServicePort = 18664;

// A proxy that neither accepts nor refuses is given up after this long.
inline constexpr int kProxyConnectTimeoutMs = 10000;

}  // namespace zelt::session
