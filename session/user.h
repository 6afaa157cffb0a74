// User: the session object, one per run of a program. It holds the logged-in account, the
// windows that receive results, the in-memory tunnel cache and application list, and the state
// of the remote application that is open. Accessors may be called from any thread; the
// background operations are started from the window thread and report by window message.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/worker_handoff.h"
#include "platform/win_types.h"
#include "session/vantor.h"
#include "store/records.h"
#include "store/tunnel_cache.h"

class User : public Vantor {
 public:
  // The records live with the store; the session names them under its own scope.
  using TunnelConnTypeInfo = zelt::store::TunnelConnTypeInfo;
  using TunnelInfo = zelt::store::TunnelInfo;
  using ProxyInfo = zelt::store::ProxyInfo;
  using AuthUserInfo = zelt::store::AuthUserInfo;
#if ZELT_SERVER_LIB
  using AppInfoMeta = zelt::store::PublishedAppInfo;
#else
  using AppInfoMeta = zelt::store::BoundAppInfo;
#endif

  // The private record of one session. Handles, numbers and flags are atomics (plain loads and
  // stores); texts and lists are guarded by text_mutex; the tunnel cache by tunnel_mutex.
  struct UserData {
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<HWND> main_hwnd{nullptr};
    std::wstring group;     // guarded by text_mutex
    std::wstring username;  // guarded by text_mutex
    std::wstring pwd;       // guarded by text_mutex
    std::atomic<std::int64_t> ntp_time{0};
    std::atomic<bool> is_visit_net{false};
    std::atomic<int> is_update{0};
    std::string local_ver;  // guarded by text_mutex
#if ZELT_SERVER_LIB
    std::vector<AuthUserInfo> auth_users;  // guarded by text_mutex
#else
    zelt::store::TunnelCache tunnel_cache;  // tunnel id -> last record built for it
    std::vector<AppInfoMeta*> app_list;     // not owned; guarded by text_mutex
    std::wstring now_remote_port;           // guarded by text_mutex
    std::wstring now_peer_id;               // guarded by text_mutex
    std::wstring now_open_app_name;         // guarded by text_mutex
    std::atomic<DWORD> now_remote_pid{0};
    std::atomic<int> now_client_port{0};
#endif
    mutable std::mutex text_mutex;
  };

  User();
  ~User() override;

  // Class-wide hand-off flag of the background operations: false while a worker is still
  // copying its arguments.
  static std::atomic<bool> m_bArgReceived;

  // Database file of this session: <appdata>/ZELT-RDS/zelt_client.db (zelt_server.db).
  const std::string& db_path() const { return db_path_; }

  // ---- accessors ----
  void setHwnd(HWND hwnd);
  HWND getHwnd() const;
  void setMainHwnd(HWND hwnd);
  HWND getMainHwnd() const;
  void SetGroup(const std::wstring& group);
  std::wstring GetGroup() const;
  void SetUsername(const std::wstring& username);
  std::wstring GetUsername() const;
  void SetPwd(const std::wstring& pwd);
  std::wstring GetPwd() const;
  void SetNTPTime(std::int64_t time);
  std::int64_t GetNTPTime() const;
  void SetIsVisitNet(bool visit);
  bool GetIsVisitNet() const;
  void setIsUpdate(int update);
  int getIsUpdate() const;
  void SetLocalVer(const std::string& ver);
  std::string GetLocalVer() const;
#if ZELT_SERVER_LIB
  void setAuthUsers(std::vector<AuthUserInfo> users);
  std::vector<AuthUserInfo> getAuthUsers() const;
#else
  // The list does not own the records; ClearAppList empties it without freeing them.
  void SetAppList(std::vector<AppInfoMeta*> apps);
  std::vector<AppInfoMeta*> GetAppList() const;
  void ClearAppList();
  void setNowRemotePort(const std::wstring& port);
  std::wstring getNowRemotePort() const;
  void setNowPeerID(const std::wstring& peer_id);
  std::wstring getNowPeerID() const;
  void setNowOpenAppName(const std::wstring& name);
  std::wstring getNowOpenAppName() const;
  void setNowRemotePID(DWORD pid);
  DWORD getNowRemotePID() const;
  void setNowClientPort(int port);
  int getNowClientPort() const;
#endif

  // ---- background operations: return at once, the result arrives as a window message ----
  // Posts WM_CLOSE (wParam CLOSE_BY_SOFTWARE, lParam value) to the window.
  void CloseSoftware(HWND hwnd, int value);
  void CheckNetLink();
  void CheckCustomNetLink(HWND hwnd, const std::wstring& address, int n);
  void GetNtpTimeFromNet(HWND hwnd);
  void CheckProxyInfo(HWND hwnd, const std::string& host, const std::string& port,
                      const std::string& user, const std::string& pwd);
#if ZELT_SERVER_LIB
  void SettingPeerForward(HWND hwnd);
#else
  void SettingPeerForward(HWND hwnd, int value);
  void GetTunnelConnType(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                         const std::wstring& text1, const std::wstring& text2, int n);
  void GetTunnelConnType2(HWND hwnd, const std::wstring& peer_id, const std::wstring& text_a,
                          const std::wstring& text_b, int scene);
  void GetTunnelConnType3(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                          const std::wstring& text1, const std::wstring& text2, int client_port,
                          int server_port, int position);
  void GetTunnelInfoFromCloud(HWND hwnd, const std::wstring& path);
  void UploadTunnelInfoToCloud(HWND hwnd, const std::wstring& group, const std::wstring& user);
  void AddTunnel(HWND hwnd, std::int64_t app_id, const std::wstring& app_name,
                 const std::wstring& server_id, const std::wstring& server_port);
#endif

  // Synchronous bodies.
  // Asks the network time; when it is above 0 stores it (SetNTPTime) and returns true.
  bool api_getNtpTimeFromNet();

  // ---- local store (implemented in store/) ----
  // Every operation opens its own connection to db_path() and closes it before returning;
  // database errors go to the debugger output and give the default result.

  // Login history: marks the logout of a user with automatic login (as LoginModule's).
  bool UpdateLoginStatus(const std::wstring& username);

#if !ZELT_SERVER_LIB
  // Client schema: creates the missing tables, then adds columns and seeds the rows of the
  // session's group and user.
  void InitDB();
  void UpdateDB();

  // Port tunnels (tb_yx_tunnel). Changing operations: true when a row changed.
  bool SaveTunnelInfo(const std::wstring& group, const std::wstring& user,
                      const std::wstring& tunnel_name, const std::wstring& server_id,
                      const std::wstring& server_addr, const std::wstring& server_port,
                      const std::wstring& client_addr, const std::wstring& client_port,
                      int tunnel_type, int tunnel_encrypt, std::int64_t cloud_id);
  // In id order, each merged with the connection cache.
  std::vector<TunnelInfo> GetTunnelList(const std::wstring& group, const std::wstring& user);
  // The session's tunnels with that status; no port pairs, the cache is not consulted.
  std::vector<TunnelInfo> GetTunnelListByStatus(int status);
  int GetTunnelCount(const std::wstring& group, const std::wstring& user);
  TunnelInfo GetTunnelInfo(std::int64_t id);
  bool RemoveTunnel(std::int64_t id);
  bool RemoveTunnel(const std::wstring& group, const std::wstring& user);
  bool UpdateTunnelInfo(std::int64_t id, const std::wstring& group, const std::wstring& user,
                        const std::wstring& tunnel_name, const std::wstring& server_id,
                        const std::wstring& server_addr, const std::wstring& server_port,
                        const std::wstring& client_addr, const std::wstring& client_port,
                        int tunnel_type, int tunnel_encrypt);
  bool UpdateCloudID(std::int64_t cloud_id, const std::wstring& group, const std::wstring& user,
                     const std::wstring& tunnel_name, const std::wstring& server_id,
                     const std::wstring& server_addr, const std::wstring& server_port,
                     const std::wstring& client_addr, const std::wstring& client_port,
                     int tunnel_type, int tunnel_encrypt);
  bool UpdateTunnelStatus(std::int64_t id, int status);
  // True when the user has a tunnel of exactly that name (case-sensitive); the second form
  // leaves out the tunnel `id` itself.
  bool CheckSamenameTunnelName(const std::wstring& group, const std::wstring& user,
                               const std::wstring& tunnel_name);
  bool CheckSamenameTunnelName(std::int64_t id, const std::wstring& group, const std::wstring& user,
                               const std::wstring& tunnel_name);

  // Scene tunnels (tb_yx_default_tunnel) of the session's user.
  std::vector<TunnelInfo> GetDefaultTunnelListByStatus(int status);
  bool UpdateDefaultTunnelStatus(const std::wstring& group, const std::wstring& user,
                                 int server_port, int client_port, int status);
  bool UpdateDefaultTunnelServerId(const std::wstring& group, const std::wstring& user,
                                   const std::wstring& server_id, int server_port, int client_port);

  // Cloud-sync switch of the session's user, and the sync password.
  int GetSyncCloudFlag();
  bool UpdateSyncCloud(int value);
  bool CheckSyncPwd(const std::string& pwd);
  bool UpdateSyncFlag(int value);

  // Application cache (tb_yx_app_cache) of the session's user.
  bool UpdateAppCache(std::int64_t app_id, const std::wstring& app_name, const std::wstring& group,
                      const std::wstring& server_id, int remote_port);
  std::wstring GetServerIDByApp(std::int64_t app_id, const std::wstring& app_name,
                                const std::wstring& group);
  int GetServerRemotePortByApp(std::int64_t app_id, const std::wstring& app_name,
                               const std::wstring& group);
  bool RemoteAppCache(std::int64_t app_id, const std::wstring& app_name, const std::wstring& group);

  // Connection cache (store/tunnel_cache.h; it has its own lock).
  bool getTunnelConnInfo(std::int64_t id, TunnelInfo& info);
  bool updateTunnelConnType(std::int64_t id, int conn_type, int pair_index);
  bool updateTunnelConnType2(std::int64_t id, int conn_type, int server_port, int client_port);
#endif
  // ---- end of local store ----

  // ---- cloud and network (implemented in session/net_check.cc, session/tunnel_sync.cc) ----
  // Reachability probe of the public site named by the "NetCheckUrl" setting; stores the
  // answer as the network-reachable flag when it is definite.
  bool api_checknetlink();
  bool api_checkCustomNetlink(HWND hwnd, const std::wstring& address);
  // 0 the proxy took the CONNECT request, 1 failure, 255 an input text too long.
  int api_checkProxyInfo(HWND hwnd, const std::string& host, const std::string& port,
                         const std::string& user, const std::string& pwd);
  // Stores the proxy in tb_yx_proxy and, when a row changed, in the "(Proxy)" section of the
  // engine configuration file.
  bool SetProxyInfo(int proxy_flag, std::string host, std::string port, std::string user,
                    std::string pwd);
  ProxyInfo GetProxyInfo();
#if !ZELT_SERVER_LIB
  // Result: 0, the cloud result codes -1 to -4, -5 (upload body), or the service's "code".
  int api_uploadTunnelInfoToCloud(HWND hwnd, const std::wstring& group, const std::wstring& user);
  int api_getTunnelInfoFromCloud(HWND hwnd, const std::wstring& path);
#endif
  // ---- end of cloud and network ----

  // ---- tunnel connections (implemented in tunnel/) ----
  // AddTunnel, the GetTunnelConnType probes and SettingPeerForward are declared with the
  // background operations above. The probes' bodies: poll the peer until the engine names a
  // route, send the result message to `hwnd`, and return true when a route was found.
#if !ZELT_SERVER_LIB
  bool api_getTunnelConnType(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                             const std::wstring& text1, const std::wstring& text2, int n);
  bool api_getTunnelConnType2(HWND hwnd, const std::wstring& peer_id, const std::wstring& text_a,
                              const std::wstring& text_b, int scene);
  bool api_getTunnelConnType3(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                              const std::wstring& text1, const std::wstring& text2, int client_port,
                              int server_port, int position);
#endif
  // ---- end of tunnel connections ----

  // Operations of other subsystems are declared in their own folders. Each fragment is read
  // inside this class body: it starts and ends in the public section.
#include "remoteapp/user_remoteapp.inc"
#if ZELT_SERVER_LIB
#include "server/user_host_accounts.inc"
#include "server/user_publishing.inc"
#endif

 private:
  // Serialises hand-offs started from different threads (see common/worker_handoff.h).
  static std::mutex handoff_mutex_;

  static void CloseSoftwareProc(void* arg);
  static void CheckNetLinkProc(void* arg);
  static void CheckCustomNetLinkProc(void* arg);
  static void GetNtpTimeFromNetProc(void* arg);
  static void CheckProxyInfoProc(void* arg);
  static void SettingPeerForwardProc(void* arg);
#if !ZELT_SERVER_LIB
  static void GetTunnelConnTypeProc(void* arg);
  static void GetTunnelConnTypeProc2(void* arg);
  static void GetTunnelConnTypeProc3(void* arg);
  static void GetTunnelInfoFromCloudProc(void* arg);
  static void UploadTunnelInfoToCloudProc(void* arg);
  static void AddTunnelProc(void* arg);
#endif

#if !ZELT_SERVER_LIB
  // The connection cache, for the tunnel records of store/.
  zelt::store::TunnelCache& tunnel_cache();
#endif

  std::string db_path_;
  std::unique_ptr<UserData> user_data_;  // owned; created by the constructor
  // Every worker this session starts; the destructor stops and joins them first.
  zelt::common::Workers workers_;
};
