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

#include "engine/event_queue.h"
#include "engine/net/frame_conn.h"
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
  int Control(int ctrl);
  const std::string& self_id() const { return config_.user; }
  const EngineConfig& config() const { return config_; }

  // Called by the io thread's objects.
  void Log(int level, const std::string& text);
  asio::io_context& io() { return io_; }
  void OpenStream(std::shared_ptr<Mapping> mapping, asio::ip::tcp::socket local);

 private:
  struct Peer {
    bool online = false;
    std::string private_addr, public_addr, token;
    enum { kUntried, kProbing, kDirect, kFailed } direct = kUntried;
    std::string direct_addr;
    std::chrono::steady_clock::time_point failed_at;  // a failed route is tried again later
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
  void HandleIncoming(const Message& m);
  void HandleOpenResult(const Message& m);
  void SendOpen(PendingOpen open);
  void AttachStream(PendingOpen open, const std::string& ticket, const std::string& direct_addr);
  void AddInboundPipe(asio::ip::tcp::socket remote, asio::ip::tcp::socket target,
                      std::string pending);
  void StartProbe(const std::string& peer_id);
  void ProbeNext(const std::string& peer_id, std::shared_ptr<std::deque<std::string>> addrs,
                 const std::string& token);
  // io thread: tunnel listener.
  void StartTunnelListener();
  void OnTunnelConnection(asio::ip::tcp::socket s);
  bool TargetAllowed(const std::string& target) const;
  void ConnectService(std::function<void(std::error_code, asio::ip::tcp::socket)> done);
  // Runs f on the io thread and waits for its result; `if_stopped` once the engine stopped.
  template <typename F>
  int RunSync(F f, int if_stopped);

  const EngineConfig config_;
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
  std::map<std::string, Peer> peers_;  // guarded by mutex_
  bool presence_ready_ = false;        // guarded by mutex_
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
  std::chrono::steady_clock::time_point last_heard_;
  uint64_t next_request_ = 1;
  std::map<uint64_t, PendingOpen> opens_;
  std::map<std::string, PendingDirect> directs_;
  std::map<std::string, std::shared_ptr<Mapping>> mappings_;
  std::unique_ptr<Listener> tunnel_listener_;
  uint16_t tunnel_port_ = 0;
  size_t tunnel_handshakes_ = 0;
  std::map<uint64_t, std::shared_ptr<StreamPipe>> inbound_pipes_;
  uint64_t next_pipe_id_ = 1;
  size_t stream_count_ = 0;
};

}  // namespace zelt::engine
