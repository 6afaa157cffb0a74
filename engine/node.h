// The running engine of this process: its service link (login, presence, stream set-up), its
// tunnel listener for direct streams, and the mappings added with pgTunnelConnectAdd. Network
// work runs on one io thread; events and log lines go out on a separate event thread so a
// slow callback never stalls streams. Public methods may be called from any thread except the
// io thread.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/config_file.h"
#include "engine/event_queue.h"
#include "engine/net/frame_conn.h"
#include "engine/net/handshake_table.h"
#include "engine/net/listener.h"
#include "engine/net/stream_pipe.h"
#include "engine/pg_tunnel.h"
#include "engine/protocol/config.h"

namespace zelt::engine {

class Mapping;

class Node {
 public:
  Node(EngineConfig config, PG_TUNNEL_LOG_FUNC log_func);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void Start();
  void Stop();

  int PeerInfo(const std::string& peer_id, PG_TUNNEL_PEER_INFO_S* info);
  int ConnectAdd(const std::string& peer_id, unsigned type, unsigned encrypt,
                 const std::string& peer_addr, const std::string& listen_addr,
                 std::string* bound_addr);
  int ConnectDelete(const std::string& peer_id, unsigned type, unsigned encrypt,
                    const std::string& peer_addr, const std::string& listen_addr);
  unsigned Status() const { return status_.load(); }
  // The current access token into buf (size bytes with the NUL): its length, or a negative
  // engine code (none held, or the buffer is too small).
  int TokenGet(char* buf, unsigned size);
  int Control(int ctrl);
  const std::string& self_id() const { return config_.user; }
  const EngineConfig& config() const { return config_; }

  // Called by the io thread's objects.
  void Log(int level, const std::string& text);  // any thread
  asio::io_context& io() { return io_; }
  void OpenStream(std::shared_ptr<Mapping> mapping, asio::ip::tcp::socket local);

 private:
  struct Peer {
    bool online = false;
    uint32_t serial = 0;   // its login, from the service's presence
    bool details = false;  // token and addresses known (asked for before the first probe)
    std::string private_addr, public_addr, token;
    enum { kUntried, kProbing, kDirect, kFailed } direct = kUntried;
    std::string direct_addr;
    std::chrono::steady_clock::time_point failed_at;  // a failed route is tried again later
    std::chrono::steady_clock::time_point probing_since;
  };
  struct PendingOpen {
    std::weak_ptr<Mapping> mapping;
    std::shared_ptr<asio::ip::tcp::socket> local;
    std::string peer, target;
    uint64_t mode = 0;
    std::shared_ptr<asio::steady_timer> timer;
  };
  struct PendingDirect {
    std::shared_ptr<asio::ip::tcp::socket> target;
    std::shared_ptr<asio::steady_timer> timer;
  };

  void Emit(int event, const std::string& text);
  // io thread: service link.
  void Connect();
  void ScheduleReconnect();
  void OnLinkMessage(const Message& m);
  void OnLinkClosed(const std::string& reason);
  void ReportLogin(int code);
  void SendPing();
  void OnAccessToken(const Message& m);
  // Asks the service for a fresh access token after `delay`, and again now and then until
  // one comes or the token has expired.
  void ScheduleTokenRenewal(std::chrono::milliseconds delay);
  void DropAccessToken(int why);
  void HandleIncoming(const Message& m);
  void HandleOpenResult(const Message& m);
  void SendOpen(PendingOpen open);
  void AttachStream(PendingOpen open, const std::string& ticket, const std::string& direct_addr);
  void AwaitAttachAck(PendingOpen open, const std::string& ticket, asio::ip::tcp::socket remote);
  void FallBackToRelay(PendingOpen open, const std::string& why);
  void FailOpen(const PendingOpen& open);
  // `to_target` arrived with the handshake; `to_remote` goes out before the target's bytes.
  void AddInboundPipe(asio::ip::tcp::socket remote, asio::ip::tcp::socket target,
                      std::string to_target, std::string to_remote);
  void StartProbe(const std::string& peer_id);
  void ProbeNext(const std::string& peer_id, std::shared_ptr<std::deque<std::string>> addrs,
                 const std::string& token);
  // io thread: tunnel listener.
  void StartTunnelListener();
  void OnTunnelConnection(asio::ip::tcp::socket s);
  // Why an inbound stream to `target` is refused, or null when it may open.
  const char* TargetRefusal(const std::string& target) const;
  // io thread: takes up the allowed ports again when the configuration file has changed, so a
  // host that moves its Remote Desktop port needs no new login.
  void RefreshAllowedPorts();
  void ConnectService(std::function<void(std::error_code, asio::ip::tcp::socket)> done);
  // Runs f on the io thread and waits for its result; `if_stopped` once the engine stopped.
  template <typename F>
  int RunSync(F f, int if_stopped);

  const EngineConfig config_;
  // (AllowPort) as last read; io thread only.
  bool restrict_ports_ = false;
  std::vector<uint16_t> allow_ports_;
  FileStamp config_stamp_;
  PG_TUNNEL_LOG_FUNC log_func_;
  std::string token_;  // shared with the group through the service; answers probes, never sent
                       // to a prober itself

  asio::io_context io_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
  std::atomic<unsigned> status_{PG_TUNNEL_STATUS_STOPPED};
  std::mutex sync_mutex_;
  bool stopped_ = false;  // guarded by sync_mutex_

  std::shared_ptr<EventQueue> events_;
  std::thread event_thread_;

  // Shared with API threads.
  mutable std::mutex mutex_;
  std::string access_token_;                              // guarded by mutex_
  std::chrono::steady_clock::time_point access_expires_;  // guarded by mutex_
  std::map<std::string, Peer> peers_;                     // guarded by mutex_
  bool presence_ready_ = false;                           // guarded by mutex_
  std::string local_login_addr_, remote_login_addr_, local_tunnel_addr_,
      service_addr_;  // guarded by mutex_

  // io thread only.
  std::shared_ptr<FrameConn> link_;
  enum class LinkState {
    kIdle,
    kConnecting,
    kChallenged,
    kProofSent,
    kOnline
  } link_state_ = LinkState::kIdle;
  bool retry_ = true;
  bool stopping_ = false;
  int attempt_code_ = -1;  // login code of the current attempt, once known
  int last_reported_ = -1;
  int backoff_ms_ = 0;
  std::string client_nonce_, server_signature_;
  asio::steady_timer retry_timer_{io_};
  asio::steady_timer login_timer_{io_};
  asio::steady_timer ping_timer_{io_};
  asio::steady_timer renew_timer_{io_};
  std::chrono::seconds token_lifetime_{0};  // of the last access token
  std::chrono::steady_clock::time_point last_heard_;
  uint64_t next_request_ = 1;
  std::map<uint64_t, PendingOpen> opens_;
  std::map<std::string, PendingDirect> directs_;
  std::map<std::string, std::shared_ptr<Mapping>> mappings_;
  std::unique_ptr<Listener> tunnel_listener_;
  std::unique_ptr<HandshakeTable> tunnel_handshakes_;
  uint16_t tunnel_port_ = 0;
  std::map<uint64_t, std::shared_ptr<StreamPipe>> inbound_pipes_;
  uint64_t next_pipe_id_ = 1;
  size_t stream_count_ = 0;
};

}  // namespace zelt::engine
