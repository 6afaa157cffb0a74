#include "services/tunneld/server.h"

namespace zelt::tunneld {

using asio::ip::tcp;
using engine::Field;
using engine::FrameConn;
using engine::Message;
using engine::MsgType;
namespace scram = engine::scram;
using namespace std::chrono_literals;

namespace {
constexpr size_t kMaxUnauthenticated = 1024;
constexpr size_t kMaxOnline = 100000;
constexpr size_t kMaxStreamsPerNode = 4096;
constexpr size_t kMaxOpens = 65536;
constexpr auto kLoginTimeout = 10s;
constexpr auto kOpenTimeout = 15s;
constexpr auto kRelayTimeout = 30s;
constexpr auto kIdleTimeout = 60s;

// Login codes of event 2.
constexpr int kLoginOk = 0, kNoUser = 19, kBadPassword = 20, kBusy = 22, kOther = 23;
// Stream set-up codes (the engine's negative codes).
constexpr int kErrParam = -2, kErrRefused = -13, kErrBusy = -14, kErrNoExist = -18, kErrLimit = -19,
              kErrTimeout = -12;

std::string IpOf(const std::string& endpoint) {
  engine::HostPort hp;
  return engine::ParseHostPort(endpoint, 0, &hp) ? hp.host : std::string();
}
}  // namespace

struct TunnelServer::Session {
  std::shared_ptr<FrameConn> conn;
  enum { kNew, kChallenged, kOnline } state = kNew;
  std::string id, group, user;
  std::string auth_message, combined_nonce;
  scram::StoredKeys keys;
  bool client_only = false;
  std::string private_addr, public_addr, token;
  std::shared_ptr<asio::steady_timer> timer;
  std::chrono::steady_clock::time_point last_heard;
};

TunnelServer::TunnelServer(asio::io_context& io, AccountStore& accounts, LogFn log, bool verbose)
    : io_(io),
      accounts_(accounts),
      log_(std::move(log)),
      verbose_(verbose),
      listener_(io),
      sweep_timer_(io) {}

bool TunnelServer::Listen(const std::string& address, std::string* bound, std::string* error) {
  engine::HostPort hp;
  if (!engine::ParseHostPort(address, engine::kDefaultServicePort, &hp)) {
    *error = "bad listen address " + address;
    return false;
  }
  std::error_code ec;
  auto addr = asio::ip::make_address(hp.host, ec);
  if (ec) {
    *error = "bad listen address " + address;
    return false;
  }
  if (ec = listener_.Listen(tcp::endpoint(addr, hp.port)); ec) {
    *error = "cannot listen on " + address + ": " + ec.message();
    return false;
  }
  *bound = engine::EndpointText(listener_.local_endpoint());
  listener_.Start([this](tcp::socket sock) { OnConnection(std::move(sock)); });
  Sweep();
  return true;
}

void TunnelServer::Stop() {
  stopping_ = true;
  listener_.Close();
  sweep_timer_.cancel();
  auto pending = unauthenticated_;
  for (auto& s : pending) s->conn->Close("");
  auto online = online_;
  for (auto& [id, s] : online) s->conn->Close("");
  std::error_code ec;
  for (auto& [t, r] : relays_) {
    if (r.first) r.first->close(ec);
  }
  relays_.clear();
  opens_.clear();
  auto pipes = pipes_;
  for (auto& [id, p] : pipes) p->Close();
}

void TunnelServer::OnConnection(tcp::socket sock) {
  if (stopping_) return;
  if (unauthenticated_.size() >= kMaxUnauthenticated) return;  // dropped: too many pending
  auto s = std::make_shared<Session>();
  s->conn = std::make_shared<FrameConn>(std::move(sock));
  s->last_heard = std::chrono::steady_clock::now();
  s->timer = std::make_shared<asio::steady_timer>(io_, kLoginTimeout);
  std::weak_ptr<Session> weak = s;
  s->timer->async_wait([weak](std::error_code ec) {
    auto s = weak.lock();
    if (!ec && s && s->state != Session::kOnline) s->conn->Close("no login in time");
  });
  unauthenticated_.insert(s);
  s->conn->Start(
      [this, weak](const Message& m) {
        if (auto s = weak.lock()) OnMessage(s, m);
      },
      [this, weak](const std::string& reason) {
        if (auto s = weak.lock()) OnClose(s, reason);
      });
}

void TunnelServer::OnMessage(const std::shared_ptr<Session>& s, const Message& m) {
  s->last_heard = std::chrono::steady_clock::now();
  switch (s->state) {
    case Session::kNew:
      if (m.type == MsgType::kLoginStart) return LoginStart(s, m);
      if (m.type == MsgType::kAttach) return Attach(s, m);
      break;
    case Session::kChallenged:
      if (m.type == MsgType::kLoginProof) return LoginProof(s, m);
      break;
    case Session::kOnline:
      switch (m.type) {
        case MsgType::kPing:
          s->conn->Send(Message(MsgType::kPong));
          return;
        case MsgType::kPong:
          return;
        case MsgType::kLogout:
          s->conn->Close("");
          return;
        case MsgType::kOpenRequest:
          return OpenRequest(s, m);
        case MsgType::kIncomingAck:
          return IncomingAck(s, m);
        default:
          break;
      }
      break;
  }
  s->conn->Close(std::string(s->state == Session::kOnline ? "unexpected frame type "
                                                          : "frame before login, type ") +
                 std::to_string(static_cast<int>(m.type)));
}

void TunnelServer::OnClose(const std::shared_ptr<Session>& s, const std::string& reason) {
  s->timer->cancel();
  unauthenticated_.erase(s);
  if (!reason.empty()) log_("closing connection from " + s->conn->peer() + ": " + reason);
  if (s->state != Session::kOnline) return;
  auto it = online_.find(s->id);
  if (it == online_.end() || it->second != s) return;  // replaced by a newer login
  online_.erase(it);
  auto& members = groups_[s->group];
  members.erase(s->id);
  Message gone = PresenceOf(*s, false);
  for (const auto& id : members) online_[id]->conn->Send(gone);
  if (members.empty()) groups_.erase(s->group);
  log_("logout " + s->id + " from " + s->conn->peer());
}

void TunnelServer::LoginFail(const std::shared_ptr<Session>& s, int code, const std::string& why) {
  log_("login failed " + (s->id.empty() ? std::string("?") : s->id) + " from " + s->conn->peer() +
       ": " + why + " (" + std::to_string(code) + ")");
  s->conn->Send(Message(MsgType::kLoginResult).SetU64(Field::kErrcode, code));
  s->conn->CloseAfterSend();
}

void TunnelServer::LoginStart(const std::shared_ptr<Session>& s, const Message& m) {
  s->id = m.Str(Field::kUser);
  std::string client_nonce = m.Str(Field::kNonce);
  if (client_nonce.size() < 8 || client_nonce.size() > 128 ||
      client_nonce.find(',') != std::string::npos) {
    return LoginFail(s, kOther, "bad nonce");
  }
  if (!engine::SplitPeerId(s->id, &s->user, &s->group)) {
    return LoginFail(s, kNoUser, "malformed user");
  }
  if (online_.size() >= kMaxOnline) return LoginFail(s, kBusy, "too many nodes");
  auto keys = accounts_.Find(s->group, s->user);
  if (!keys) return LoginFail(s, kNoUser, "unknown user");
  s->keys = *keys;
  s->client_only = m.U64Or(Field::kClientOnly, 0) != 0;
  s->token = m.Str(Field::kToken).substr(0, 64);
  s->private_addr = m.Str(Field::kPrivateAddr).substr(0, 63);
  uint64_t tunnel_port = m.U64Or(Field::kTunnelPort, 0);
  if (tunnel_port > 0 && tunnel_port < 65536) {
    std::string ip = IpOf(s->conn->peer());
    if (!ip.empty()) s->public_addr = ip + ":" + std::to_string(tunnel_port);
  }
  s->combined_nonce = client_nonce + scram::ToHex(scram::RandomBytes(18));
  s->auth_message =
      scram::AuthMessage(s->id, client_nonce, s->combined_nonce, s->keys.salt, s->keys.iterations);
  s->state = Session::kChallenged;
  s->conn->Send(Message(MsgType::kLoginChallenge)
                    .Set(Field::kNonce, s->combined_nonce)
                    .Set(Field::kSalt, scram::ToHex(s->keys.salt))
                    .SetU64(Field::kIterations, s->keys.iterations));
}

void TunnelServer::LoginProof(const std::shared_ptr<Session>& s, const Message& m) {
  std::string proof;
  if (m.Str(Field::kNonce) != s->combined_nonce || !scram::FromHex(m.Str(Field::kProof), &proof) ||
      !scram::VerifyProof(s->keys, s->auth_message, proof)) {
    return LoginFail(s, kBadPassword, "wrong password");
  }
  s->state = Session::kOnline;
  s->timer->cancel();
  unauthenticated_.erase(s);
  if (auto old = online_.find(s->id); old != online_.end()) {
    auto previous = old->second;
    online_.erase(old);
    groups_[s->group].erase(s->id);
    log_("logout " + s->id + " from " + previous->conn->peer() + ": replaced by a new login");
    previous->conn->Send(Message(MsgType::kKicked));
    previous->conn->CloseAfterSend();
  }
  auto& members = groups_[s->group];
  for (const auto& id : members) s->conn->Send(PresenceOf(*online_[id], true));
  s->conn->Send(
      Message(MsgType::kLoginResult)
          .SetU64(Field::kErrcode, kLoginOk)
          .Set(Field::kSignature, scram::ToHex(scram::ServerSignature(s->keys, s->auth_message)))
          .Set(Field::kObservedAddr, s->conn->peer()));
  Message here = PresenceOf(*s, true);
  for (const auto& id : members) online_[id]->conn->Send(here);
  members.insert(s->id);
  online_[s->id] = s;
  s->keys = {};
  log_("login " + s->id + " from " + s->conn->peer());
}

Message TunnelServer::PresenceOf(const Session& s, bool online) const {
  Message m(MsgType::kPresence);
  m.Set(Field::kPeer, s.id).SetU64(Field::kOnline, online ? 1 : 0);
  if (online) {
    m.Set(Field::kToken, s.token);
    if (!s.private_addr.empty()) m.Set(Field::kPrivateAddr, s.private_addr);
    if (!s.public_addr.empty()) m.Set(Field::kPublicAddr, s.public_addr);
  }
  return m;
}

void TunnelServer::OpenRequest(const std::shared_ptr<Session>& s, const Message& m) {
  uint64_t request_id = m.U64Or(Field::kRequestId, 0);
  std::string to = m.Str(Field::kPeer);
  std::string target = m.Str(Field::kTarget);
  uint64_t mode = m.U64Or(Field::kMode, engine::kModeRelay) == engine::kModeDirect
                      ? engine::kModeDirect
                      : engine::kModeRelay;
  auto fail = [&](int code) {
    s->conn->Send(Message(MsgType::kOpenResult)
                      .SetU64(Field::kRequestId, request_id)
                      .Set(Field::kErrcode, std::to_string(code)));
  };
  if (target.empty() || target.size() > 255 || to == s->id) return fail(kErrParam);
  std::string user, group;
  auto peer = online_.find(to);
  // Another group's node is answered exactly like an absent one.
  if (!engine::SplitPeerId(to, &user, &group) || group != s->group || peer == online_.end()) {
    return fail(kErrNoExist);
  }
  if (peer->second->client_only) return fail(kErrRefused);
  if (streams_per_node_[s->id] >= kMaxStreamsPerNode) return fail(kErrLimit);
  if (opens_.size() >= kMaxOpens || relays_.size() >= kMaxOpens) return fail(kErrBusy);
  std::string ticket = scram::ToHex(scram::RandomBytes(16));
  auto now = std::chrono::steady_clock::now();
  opens_[ticket] = Open{s, request_id, s->id, to, target, mode, now + kOpenTimeout};
  if (mode == engine::kModeRelay) relays_[ticket] = Relay{nullptr, "", s->id, now + kRelayTimeout};
  peer->second->conn->Send(Message(MsgType::kIncoming)
                               .Set(Field::kTicket, ticket)
                               .Set(Field::kPeer, s->id)
                               .Set(Field::kTarget, target)
                               .SetU64(Field::kMode, mode));
}

void TunnelServer::IncomingAck(const std::shared_ptr<Session>& s, const Message& m) {
  std::string ticket = m.Str(Field::kTicket);
  auto it = opens_.find(ticket);
  if (it == opens_.end() || it->second.to != s->id) return;
  Open open = std::move(it->second);
  opens_.erase(it);
  int64_t code = m.I64Or(Field::kErrcode, kErrRefused);
  if (code > 0) code = kErrRefused;
  auto requester = open.requester.lock();
  if (code != 0 || !requester) relays_.erase(ticket);
  if (!requester) return;
  Message result(MsgType::kOpenResult);
  result.SetU64(Field::kRequestId, open.request_id).Set(Field::kErrcode, std::to_string(code));
  if (code == 0) {
    result.Set(Field::kTicket, ticket).SetU64(Field::kMode, open.mode);
    log_("stream " + ticket.substr(0, 8) + " " + open.from + " -> " + open.to + " " + open.target +
         (open.mode == engine::kModeDirect ? " direct" : " relay"));
  } else if (verbose_) {
    log_("stream refused " + open.from + " -> " + open.to + " " + open.target + " (" +
         std::to_string(code) + ")");
  }
  requester->conn->Send(result);
}

void TunnelServer::Attach(const std::shared_ptr<Session>& s, const Message& m) {
  std::string ticket = m.Str(Field::kTicket);
  auto it = relays_.find(ticket);
  if (it == relays_.end()) {
    s->conn->Close("unknown stream ticket");
    return;
  }
  s->timer->cancel();
  unauthenticated_.erase(s);
  std::string rest;
  auto sock = std::make_shared<tcp::socket>(s->conn->Detach(&rest));
  Relay& r = it->second;
  if (!r.first) {
    r.first = sock;
    r.first_rest = std::move(rest);
    return;
  }
  std::string from = r.from;
  auto first = std::move(r.first);
  std::string first_rest = std::move(r.first_rest);
  relays_.erase(it);
  uint64_t id = next_pipe_++;
  ++streams_per_node_[from];
  pipes_[id] = engine::StreamPipe::Start(std::move(*first), std::move(*sock), std::move(first_rest),
                                         std::move(rest), [this, id, from] {
                                           pipes_.erase(id);
                                           auto n = streams_per_node_.find(from);
                                           if (n != streams_per_node_.end() && --n->second == 0) {
                                             streams_per_node_.erase(n);
                                           }
                                         });
}

void TunnelServer::Sweep() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = opens_.begin(); it != opens_.end();) {
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    if (auto r = it->second.requester.lock()) {
      r->conn->Send(Message(MsgType::kOpenResult)
                        .SetU64(Field::kRequestId, it->second.request_id)
                        .Set(Field::kErrcode, std::to_string(kErrTimeout)));
    }
    relays_.erase(it->first);
    it = opens_.erase(it);
  }
  for (auto it = relays_.begin(); it != relays_.end();) {
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    std::error_code ec;
    if (it->second.first) it->second.first->close(ec);
    it = relays_.erase(it);
  }
  std::vector<std::shared_ptr<Session>> silent;
  for (auto& [id, s] : online_) {
    if (now - s->last_heard > kIdleTimeout) silent.push_back(s);
  }
  for (auto& s : silent) s->conn->Close("node silent");
  sweep_timer_.expires_after(1s);
  sweep_timer_.async_wait([this](std::error_code ec) {
    if (!ec && !stopping_) Sweep();
  });
}

}  // namespace zelt::tunneld
