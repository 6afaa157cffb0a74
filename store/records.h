// The records the local store reads and writes, and that the session hands to the programs:
// port tunnels and their port pairs, the proxy settings, published or bound applications and
// the users bound to one. Plain values; `User` names them under its own scope with `using`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::store {

// One port pair of a tunnel.
struct TunnelConnTypeInfo {
  std::int32_t client_port = 0;
  std::int32_t server_port = 0;
  std::int32_t conn_type = 0;  // 0 until a probe reports one
};

// One port tunnel (a row of tb_yx_tunnel plus what the probes reported).
struct TunnelInfo {
  std::int64_t id = 0;
  std::int64_t cloud_id = 0;
  std::wstring tunnel_name;
  std::wstring server_id;
  std::wstring server_addr;
  std::wstring server_port;  // JSON array of ports at the peer
  std::wstring client_addr;
  std::wstring client_port;  // JSON array of local ports, one per server port
  std::int32_t tunnel_type = 0;
  std::int32_t tunnel_encrypt = 0;
  std::int32_t status = 0;     // 1 switched on, 0 off
  std::int32_t conn_type = 0;  // last type reported for the tunnel as a whole
  std::vector<TunnelConnTypeInfo> port_pairs;
};

// The proxy settings (the one row of tb_yx_proxy); texts are stored as given.
struct ProxyInfo {
  int proxy_flag = 0;
  std::string host;
  std::string port;
  std::string user;
  std::string pwd;
};

// One published application (a row of the server's tb_yx_apps).
struct PublishedAppInfo {
  std::int64_t id = 0;
  std::int64_t cloud_id = 0;
  std::wstring group_name;
  std::wstring app_name;
  std::wstring custom_app_name;
  std::wstring file_name;
  std::int64_t file_size = 0;
  std::string file_suffix;
  std::string file_md5;
  std::int64_t create_time = 0;
};

// One application bound to the user, as the cloud service lists it to a client.
struct BoundAppInfo {
  std::int32_t open_flag = 0;  // 1 when it is the application currently open
  std::int64_t app_id = 0;
  std::wstring group_name;
  std::wstring app_name;
  std::wstring custom_app_name;  // display name
  std::wstring file_name;
  std::int64_t file_size = 0;
  std::string file_suffix;
  std::string file_md5;
};

// A user bound to a published application.
struct AuthUserInfo {
  std::int64_t id = 0;
  std::int64_t app_id = 0;
  std::wstring username;
  std::int32_t auth_status = 0;
};

}  // namespace zelt::store
