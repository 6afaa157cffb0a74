// The tunnel service: logs nodes in (SCRAM), keeps each group's presence and pushes it to the
// group, sets up streams between two nodes of one group with one-time tickets, and relays a
// stream's bytes when the nodes take no direct route. Everything runs on one io thread.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/net/frame_conn.h"
#include "engine/net/listener.h"
#include "engine/net/stream_pipe.h"
#include "engine/protocol/config.h"
#include "engine/protocol/scram.h"
#include "services/tunneld/account_store.h"

namespace zelt::tunneld {

using LogFn = std::function<void(const std::string&)>;

class TunnelServer {
 public:
  TunnelServer(asio::io_context& io, AccountStore& accounts, LogFn log, bool verbose);
  // Binds and listens on "host:port"; the bound address goes to *bound.
  bool Listen(const std::string& address, std::string* bound, std::string* error);
  // Closes the listener, every connection and every relayed stream.
  void Stop();

 private:
  struct Session;
  struct Open {
    std::weak_ptr<Session> requester;
    uint64_t request_id = 0;
    std::string from, to, target;
    uint64_t mode = 0;
    std::chrono::steady_clock::time_point expires;
  };
  struct Relay {
    std::shared_ptr<asio::ip::tcp::socket> first;
    std::string first_rest;
    std::string from;
    std::chrono::steady_clock::time_point expires;
  };

  void OnConnection(asio::ip::tcp::socket sock);
  void OnMessage(const std::shared_ptr<Session>& s, const engine::Message& m);
  void OnClose(const std::shared_ptr<Session>& s, const std::string& reason);
  void LoginStart(const std::shared_ptr<Session>& s, const engine::Message& m);
  void LoginProof(const std::shared_ptr<Session>& s, const engine::Message& m);
  void LoginFail(const std::shared_ptr<Session>& s, int code, const std::string& why);
  void OpenRequest(const std::shared_ptr<Session>& s, const engine::Message& m);
  void IncomingAck(const std::shared_ptr<Session>& s, const engine::Message& m);
  void Attach(const std::shared_ptr<Session>& s, const engine::Message& m);
  engine::Message PresenceOf(const Session& s, bool online) const;
  void Sweep();

  asio::io_context& io_;
  AccountStore& accounts_;
  LogFn log_;
  bool verbose_;
  engine::Listener listener_;
  asio::steady_timer sweep_timer_;
  bool stopping_ = false;

  std::set<std::shared_ptr<Session>> unauthenticated_;
  std::map<std::string, std::shared_ptr<Session>> online_;  // by peer ID
  std::map<std::string, std::set<std::string>> groups_;     // group -> online peer IDs
  std::map<std::string, Open> opens_;                       // by ticket
  std::map<std::string, Relay> relays_;                     // by ticket
  std::map<uint64_t, std::shared_ptr<engine::StreamPipe>> pipes_;
  std::map<std::string, size_t> streams_per_node_;
  uint64_t next_pipe_ = 1;
};

}  // namespace zelt::tunneld
