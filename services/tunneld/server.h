// The tunnel service: logs nodes in (SCRAM), keeps each group's presence and pushes its changes
// to the group in batches, sets up streams between two nodes of one group with one-time
// tickets, and relays a stream's bytes when the nodes take no direct route. Hostile clients
// are bounded: connections that have not logged in or attached in time are closed, each
// address holds only so many of them (its oldest goes first), failed logins back off, pending
// stream requests are limited per group and per node, and names from the network are escaped
// before they reach the log. A logged-in node gets a signed access token naming its group, user
// and role, and a fresh one on request while its account still exists. Everything runs on one
// io thread.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/net/frame_conn.h"
#include "engine/net/handshake_table.h"
#include "engine/net/listener.h"
#include "engine/net/stream_pipe.h"
#include "engine/protocol/config.h"
#include "engine/protocol/scram.h"
#include "services/token/access_token.h"
#include "services/tunneld/account_store.h"
#include "services/tunneld/failure_log.h"
#include "services/tunneld/login_throttle.h"
#include "services/tunneld/presence_book.h"

namespace zelt::tunneld {

using LogFn = std::function<void(const std::string&)>;

struct ServerOptions {
  bool verbose = false;
  // A connection must have logged in or attached to a stream within this time.
  std::chrono::milliseconds handshake_timeout{5000};
  size_t max_pending = 4096;                         // connections not logged in yet, in all
  size_t max_pending_per_address = 64;               // ... from one client address
  size_t max_opens_per_group = 4096;                 // stream requests not set up yet, per group
  size_t max_opens_per_node = 1024;                  // ... per requesting node
  std::chrono::milliseconds presence_interval{100};  // how often presence changes go out
  // Failure lines from one address beyond the first few in a window make one summary.
  std::chrono::milliseconds failure_window{10000};
  ThrottleSettings throttle;
  std::string secret;  // key of the stand-in salts of unknown accounts
  // Signs the access tokens a node gets after its login and on renewal; owned by main().
  // Without one no tokens are given.
  const token::SigningKey* signing_key = nullptr;
  std::chrono::seconds token_lifetime{token::kDefaultLifetime};
};

// "host:port" or "[v6]:port" to listen on; port 0 picks a free one, a bare host the default
// port; "host:" with no port is refused.
bool ParseListenAddress(const std::string& text, engine::HostPort* out);

class TunnelServer {
 public:
  TunnelServer(asio::io_context& io, AccountStore& accounts, LogFn log, ServerOptions options);
  // Binds and listens on an address of ParseListenAddress; the bound one goes to *bound.
  bool Listen(const std::string& address, std::string* bound, std::string* error);
  // Closes the listener, every connection and every relayed stream.
  void Stop();

 private:
  struct Session;
  using SessionPtr = std::shared_ptr<Session>;
  // A stream being set up, from the request until both ends are piped (relay) or the target
  // node took it (direct).
  struct Ticket {
    std::weak_ptr<Session> requester;
    uint64_t request_id = 0;
    std::string from, to, group, target;
    uint64_t mode = 0;
    bool acked = false;
    std::chrono::steady_clock::time_point expires;
    std::shared_ptr<asio::ip::tcp::socket> first;  // relay: the end that attached first
    std::string first_rest;
  };

  void OnConnection(asio::ip::tcp::socket sock);
  void OnMessage(const SessionPtr& s, const engine::Message& m);
  void OnClose(const SessionPtr& s, const std::string& reason);
  void LoginStart(const SessionPtr& s, const engine::Message& m);
  void LoginProof(const SessionPtr& s, const engine::Message& m);
  void LoginFail(const SessionPtr& s, int code, const std::string& why);
  void GoOnline(const SessionPtr& s);
  void PeerQuery(const SessionPtr& s, const engine::Message& m);
  void SendAccessToken(const SessionPtr& s);
  void RenewAccessToken(const SessionPtr& s);
  void OpenRequest(const SessionPtr& s, const engine::Message& m);
  void IncomingAck(const SessionPtr& s, const engine::Message& m);
  void Attach(const SessionPtr& s, const engine::Message& m);
  void DropTicket(std::map<std::string, Ticket>::iterator it);
  engine::Message PresenceOf(const Session& s, bool online) const;
  void SchedulePresence();
  void FlushPresence();
  void Failure(const Session& s, const std::string& line);
  void Sweep();

  asio::io_context& io_;
  AccountStore& accounts_;
  LogFn log_;
  const ServerOptions options_;
  engine::Listener listener_;
  asio::steady_timer sweep_timer_;
  asio::steady_timer presence_timer_;
  bool presence_scheduled_ = false;
  bool stopping_ = false;
  LoginThrottle throttle_;
  FailureLog failures_;
  PresenceBook presence_;
  uint32_t next_serial_ = 0;

  // Connections that have not logged in or attached yet; the sessions keep them alive.
  engine::HandshakeTable pending_;
  std::set<SessionPtr> unauthenticated_;
  std::map<std::string, SessionPtr> online_;             // by peer ID
  std::map<std::string, std::set<std::string>> groups_;  // group -> online peer IDs
  std::map<std::string, Ticket> tickets_;
  std::unordered_map<std::string, size_t> opens_per_group_, opens_per_node_;
  std::map<uint64_t, std::shared_ptr<engine::StreamPipe>> pipes_;
  std::map<std::string, size_t> streams_per_node_;
  uint64_t next_pipe_ = 1;
};

}  // namespace zelt::tunneld
