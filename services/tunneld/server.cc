#include "services/tunneld/server.h"

#include <ctime>

#include "engine/net/socket_options.h"
#include "engine/protocol/log_text.h"

namespace zelt::tunneld {

using asio::ip::tcp;
using engine::Field;
using engine::FrameConn;
using engine::LogText;
using engine::Message;
using engine::MsgType;
namespace scram = engine::scram;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kMaxOnline = 100000;
constexpr size_t kMaxStreamsPerNode = 4096;
constexpr size_t kMaxTickets = 65536;
constexpr auto kOpenTimeout = 15s;
constexpr auto kRelayTimeout = 30s;
constexpr auto kIdleTimeout = 60s;

// Login codes of event 2.
constexpr int kLoginOk = 0, kNoUser = 19, kBadPassword = 20, kBusy = 22, kOther = 23;
// Stream set-up codes (the engine's negative codes).
constexpr int kErrParam = -2, kErrRefused = -13, kErrBusy = -14, kErrNoExist = -18, kErrLimit = -19,
              kErrTimeout = -12, kErrNoUser = -8;

}  // namespace

struct TunnelServer::Session {
  std::shared_ptr<FrameConn> conn;
  std::string ip;
  enum { kNew, kChallenged, kOnline } state = kNew;
  std::string id, group, user, role;
  std::string auth_message, combined_nonce;
  scram::StoredKeys keys;
  bool known = false;  // the account exists (else the keys are stand-ins)
  bool client_only = false;
  std::string private_addr, public_addr, token;
  uint32_t serial = 0;
  Clock::time_point last_heard;
  Clock::time_point token_issued;  // when this node last got an access token
};

TunnelServer::TunnelServer(asio::io_context& io, AccountStore& accounts, LogFn log,
                           ServerOptions options)
    : io_(io),
      accounts_(accounts),
      log_(std::move(log)),
      options_(std::move(options)),
      listener_(io),
      sweep_timer_(io),
      presence_timer_(io),
      throttle_(options_.throttle),
      failures_(log_, 3, options_.failure_window),
      pending_(io, {options_.max_pending, options_.max_pending_per_address,
                    options_.handshake_timeout, "no login in time"}) {}

bool ParseListenAddress(const std::string& text, engine::HostPort* out) {
  size_t colon = text.rfind(':');
  size_t bracket = text.rfind(']');
  bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (!has_port) return engine::ParseHostPort(text, engine::kDefaultServicePort, out);
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  // "HOST:" is a slip, not a wish for the default port.
  if (port.empty() || port.size() > 5) return false;
  unsigned n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 65535) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return false;
  out->host = host;
  out->port = static_cast<uint16_t>(n);
  return true;
}

bool TunnelServer::Listen(const std::string& address, std::string* bound, std::string* error) {
  engine::HostPort hp;
  if (!ParseListenAddress(address, &hp)) {
    *error = "bad listen address " + address + " (HOST:PORT, port 0 picks a free one)";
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
  presence_timer_.cancel();
  pending_.CloseAll();
  auto online = online_;
  for (auto& [id, s] : online) s->conn->Close("");
  for (auto& [t, ticket] : tickets_) {
    if (ticket.first) engine::AbortSocket(*ticket.first);
  }
  tickets_.clear();
  auto pipes = pipes_;
  for (auto& [id, p] : pipes) p->Close();
}

// ---------------------------------------------------------------- unauthenticated connections

void TunnelServer::OnConnection(tcp::socket sock) {
  if (stopping_) return;
  auto s = std::make_shared<Session>();
  s->conn = std::make_shared<FrameConn>(std::move(sock));
  s->ip = engine::HostOf(s->conn->peer());
  s->last_heard = Clock::now();
  std::weak_ptr<Session> weak = s;
  s->conn->Start(
      [this, weak](const Message& m) {
        if (auto s = weak.lock()) OnMessage(s, m);
      },
      [this, weak](const std::string& reason) {
        if (auto s = weak.lock()) OnClose(s, reason);
      });
  unauthenticated_.insert(s);
  pending_.Add(s->conn, s->ip);
}

void TunnelServer::Failure(const Session& s, const std::string& line) {
  failures_.Failure(s.ip, line, Clock::now());
}

void TunnelServer::OnMessage(const SessionPtr& s, const Message& m) {
  s->last_heard = Clock::now();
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
        case MsgType::kPeerQuery:
          return PeerQuery(s, m);
        case MsgType::kTokenRenew:
          return RenewAccessToken(s);
        default:
          break;
      }
      break;
  }
  s->conn->Close(std::string(s->state == Session::kOnline ? "unexpected frame type "
                                                          : "frame before login, type ") +
                 std::to_string(static_cast<int>(m.type)));
}

void TunnelServer::OnClose(const SessionPtr& s, const std::string& reason) {
  if (s->state != Session::kOnline) {
    if (!reason.empty()) Failure(*s, "closing connection from " + s->conn->peer() + ": " + reason);
    pending_.Remove(s->conn.get());
    unauthenticated_.erase(s);
    return;
  }
  if (!reason.empty()) log_("closing connection from " + s->conn->peer() + ": " + reason);
  auto it = online_.find(s->id);
  if (it == online_.end() || it->second != s) return;  // replaced by a newer login
  online_.erase(it);
  auto members = groups_.find(s->group);
  if (members != groups_.end()) {
    members->second.erase(s->id);
    if (members->second.empty()) groups_.erase(members);
  }
  presence_.Offline(s->group, s->id);
  SchedulePresence();
  log_("logout " + LogText(s->id) + " from " + s->conn->peer());
}

// ---------------------------------------------------------------- login

void TunnelServer::LoginFail(const SessionPtr& s, int code, const std::string& why) {
  Failure(*s, "login failed " + (s->id.empty() ? std::string("?") : LogText(s->id)) + " from " +
                  s->conn->peer() + ": " + why + " (" + std::to_string(code) + ")");
  s->conn->Send(Message(MsgType::kLoginResult).SetU64(Field::kErrcode, code));
  s->conn->CloseAfterSend();
}

void TunnelServer::LoginStart(const SessionPtr& s, const Message& m) {
  s->id = m.Str(Field::kUser);
  std::string client_nonce = m.Str(Field::kNonce);
  if (client_nonce.size() < 8 || client_nonce.size() > 128 ||
      client_nonce.find(',') != std::string::npos) {
    return LoginFail(s, kOther, "bad nonce");
  }
  // A name no account can have is no secret: it is refused at once.
  if (!engine::SplitPeerId(s->id, &s->user, &s->group) ||
      !AccountStore::ValidName(s->user, false) || !AccountStore::ValidName(s->group, true)) {
    return LoginFail(s, kNoUser, "malformed user");
  }
  if (online_.size() >= kMaxOnline) return LoginFail(s, kBusy, "too many nodes");
  auto wait = throttle_.Wait(s->id, s->ip, Clock::now());
  if (wait > Clock::duration::zero()) {
    return LoginFail(
        s, kBusy,
        "too many failed logins, next try in " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
            " ms");
  }
  // An unknown account gets a challenge like any other, with a salt that stays the same for
  // its name, and fails only at the proof, so names cannot be probed.
  if (auto account = accounts_.Find(s->group, s->user)) {
    s->keys = account->keys;
    s->role = account->role;
    s->known = true;
  } else {
    s->keys = scram::FakeKeys(options_.secret, s->id);
    s->known = false;
  }
  s->client_only = m.U64Or(Field::kClientOnly, 0) != 0;
  s->token = m.Str(Field::kToken).substr(0, 64);
  s->private_addr = m.Str(Field::kPrivateAddr).substr(0, 63);
  uint64_t tunnel_port = m.U64Or(Field::kTunnelPort, 0);
  if (tunnel_port > 0 && tunnel_port < 65536 && !s->ip.empty()) {
    s->public_addr = s->ip + ":" + std::to_string(tunnel_port);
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

void TunnelServer::LoginProof(const SessionPtr& s, const Message& m) {
  auto now = Clock::now();
  // Checked again: proofs sent on many connections at once must not all be tried.
  if (throttle_.Wait(s->id, s->ip, now) > Clock::duration::zero()) {
    return LoginFail(s, kBusy, "too many failed logins");
  }
  std::string proof;
  bool good = m.Str(Field::kNonce) == s->combined_nonce &&
              scram::FromHex(m.Str(Field::kProof), &proof) &&
              scram::VerifyProof(s->keys, s->auth_message, proof);
  if (!good || !s->known) {
    throttle_.Failure(s->id, s->ip, now);
    return LoginFail(s, kBadPassword, s->known ? "wrong password" : "unknown user");
  }
  throttle_.Success(s->id, s->ip, now);
  GoOnline(s);
}

void TunnelServer::GoOnline(const SessionPtr& s) {
  s->state = Session::kOnline;
  pending_.Remove(s->conn.get());
  unauthenticated_.erase(s);
  if (auto old = online_.find(s->id); old != online_.end()) {
    auto previous = old->second;
    online_.erase(old);
    groups_[s->group].erase(s->id);
    log_("logout " + LogText(s->id) + " from " + previous->conn->peer() +
         ": replaced by a new login");
    previous->conn->Send(Message(MsgType::kKicked));
    previous->conn->CloseAfterSend();
  }
  s->serial = ++next_serial_;
  if (s->serial == 0) s->serial = ++next_serial_;  // 0 means offline
  // Presence first, so that a node that sees its login succeed already knows its group.
  for (auto& frames : presence_.ForNewcomer(s->group)) s->conn->SendEncoded(std::move(frames));
  s->conn->Send(
      Message(MsgType::kLoginResult)
          .SetU64(Field::kErrcode, kLoginOk)
          .Set(Field::kSignature, scram::ToHex(scram::ServerSignature(s->keys, s->auth_message)))
          .Set(Field::kObservedAddr, s->conn->peer()));
  s->keys = {};
  presence_.Online(s->group, s->id, s->serial);
  SchedulePresence();
  groups_[s->group].insert(s->id);
  online_[s->id] = s;
  log_("login " + LogText(s->id) + " from " + s->conn->peer() + " as " + s->role);
  SendAccessToken(s);
}

// ---------------------------------------------------------------- access tokens

void TunnelServer::SendAccessToken(const SessionPtr& s) {
  if (!options_.signing_key) return;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto lifetime = options_.token_lifetime.count();
  auto claims = token::NewClaims(s->group, s->user, s->role, now, lifetime);
  std::string signed_token = options_.signing_key->Sign(claims);
  if (signed_token.empty()) {
    log_("cannot sign an access token for " + LogText(s->id));
    return;
  }
  s->token_issued = Clock::now();
  s->conn->Send(Message(MsgType::kAccessToken)
                    .Set(Field::kAccess, signed_token)
                    .Set(Field::kRole, s->role)
                    .SetU64(Field::kLifetime, static_cast<uint64_t>(lifetime))
                    .SetU64(Field::kExpires, static_cast<uint64_t>(claims.expires_at)));
  if (options_.verbose) {
    log_("access token " + claims.id.substr(0, 8) + " for " + LogText(s->id) + " (" + s->role +
         ")");
  }
}

void TunnelServer::RenewAccessToken(const SessionPtr& s) {
  if (!options_.signing_key) return;
  // Signing costs; a node asks about two thirds into a token's life, so anything much sooner
  // is not worth an answer (the node asks again later).
  if (Clock::now() - s->token_issued < options_.token_lifetime / 3) return;
  auto account = accounts_.Find(s->group, s->user);
  if (!account) {
    log_("access token renewal refused for " + LogText(s->id) + ": the account is gone");
    s->conn->Send(Message(MsgType::kAccessToken).Set(Field::kErrcode, std::to_string(kErrNoUser)));
    s->token_issued = Clock::now();
    return;
  }
  if (account->role != s->role) {
    log_("role of " + LogText(s->id) + " is now " + account->role);
    s->role = account->role;
  }
  SendAccessToken(s);
}

// ---------------------------------------------------------------- presence

Message TunnelServer::PresenceOf(const Session& s, bool online) const {
  Message m(MsgType::kPresence);
  m.Set(Field::kPeer, s.id).SetU64(Field::kOnline, online ? 1 : 0);
  if (online) {
    m.SetU64(Field::kSerial, s.serial).Set(Field::kToken, s.token);
    if (!s.private_addr.empty()) m.Set(Field::kPrivateAddr, s.private_addr);
    if (!s.public_addr.empty()) m.Set(Field::kPublicAddr, s.public_addr);
  }
  return m;
}

void TunnelServer::PeerQuery(const SessionPtr& s, const Message& m) {
  std::string id = m.Str(Field::kPeer);
  if (id.empty() || id.size() > engine::kMaxPeerIdSize) return;
  auto peer = online_.find(id);
  if (peer != online_.end() && peer->second->group == s->group && peer->second != s) {
    s->conn->Send(PresenceOf(*peer->second, true));
    return;
  }
  // Another group's node is answered exactly like an absent one.
  s->conn->Send(Message(MsgType::kPresence).Set(Field::kPeer, id).SetU64(Field::kOnline, 0));
}

void TunnelServer::SchedulePresence() {
  if (presence_scheduled_ || stopping_) return;
  presence_scheduled_ = true;
  presence_timer_.expires_after(options_.presence_interval);
  presence_timer_.async_wait([this](std::error_code ec) {
    presence_scheduled_ = false;
    if (!ec && !stopping_) FlushPresence();
  });
}

void TunnelServer::FlushPresence() {
  std::vector<SessionPtr> to;
  presence_.Flush([&](const std::string& group, const PresenceBook::Bytes& frames) {
    auto members = groups_.find(group);
    if (members == groups_.end()) return;
    // Collected first: a send may close a connection, which changes the group.
    to.clear();
    for (const auto& id : members->second) to.push_back(online_[id]);
    for (auto& s : to) s->conn->SendEncoded(frames);
  });
  if (presence_.HasChanges()) SchedulePresence();
}

// ---------------------------------------------------------------- streams

void TunnelServer::DropTicket(std::map<std::string, Ticket>::iterator it) {
  auto release = [](std::unordered_map<std::string, size_t>& counts, const std::string& key) {
    auto c = counts.find(key);
    if (c != counts.end() && --c->second == 0) counts.erase(c);
  };
  release(opens_per_group_, it->second.group);
  release(opens_per_node_, it->second.from);
  if (it->second.first) engine::AbortSocket(*it->second.first);
  tickets_.erase(it);
}

void TunnelServer::OpenRequest(const SessionPtr& s, const Message& m) {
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
  // One group, or one node of it, that floods requests to a peer that never answers waits
  // for its own requests only.
  size_t& of_group = opens_per_group_[s->group];
  size_t& of_node = opens_per_node_[s->id];
  if (tickets_.size() >= kMaxTickets || of_group >= options_.max_opens_per_group ||
      of_node >= options_.max_opens_per_node) {
    if (of_group == 0) opens_per_group_.erase(s->group);
    if (of_node == 0) opens_per_node_.erase(s->id);
    return fail(kErrBusy);
  }
  ++of_group;
  ++of_node;
  std::string ticket = scram::ToHex(scram::RandomBytes(16));
  Ticket& t = tickets_[ticket];
  t.requester = s;
  t.request_id = request_id;
  t.from = s->id;
  t.to = to;
  t.group = s->group;
  t.target = target;
  t.mode = mode;
  t.expires = Clock::now() + kOpenTimeout;
  peer->second->conn->Send(Message(MsgType::kIncoming)
                               .Set(Field::kTicket, ticket)
                               .Set(Field::kPeer, s->id)
                               .Set(Field::kRole, s->role)
                               .Set(Field::kTarget, target)
                               .SetU64(Field::kMode, mode));
}

void TunnelServer::IncomingAck(const SessionPtr& s, const Message& m) {
  std::string ticket = m.Str(Field::kTicket);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.to != s->id || it->second.acked) return;
  Ticket& t = it->second;
  t.acked = true;
  int64_t code = m.I64Or(Field::kErrcode, kErrRefused);
  if (code > 0) code = kErrRefused;
  auto requester = t.requester.lock();
  Message result(MsgType::kOpenResult);
  result.SetU64(Field::kRequestId, t.request_id).Set(Field::kErrcode, std::to_string(code));
  if (code == 0 && requester) {
    result.Set(Field::kTicket, ticket).SetU64(Field::kMode, t.mode);
    log_("stream " + ticket.substr(0, 8) + " " + LogText(t.from) + " -> " + LogText(t.to) + " " +
         LogText(t.target) + (t.mode == engine::kModeDirect ? " direct" : " relay"));
  } else if (options_.verbose) {
    log_("stream refused " + LogText(t.from) + " -> " + LogText(t.to) + " " + LogText(t.target) +
         " (" + std::to_string(code) + ")");
  }
  if (requester) requester->conn->Send(result);
  if (code != 0 || !requester || t.mode == engine::kModeDirect) {
    DropTicket(it);
  } else {
    t.expires = Clock::now() + kRelayTimeout;
  }
}

void TunnelServer::Attach(const SessionPtr& s, const Message& m) {
  std::string ticket = m.Str(Field::kTicket);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.mode != engine::kModeRelay) {
    s->conn->Close("unknown stream ticket");
    return;
  }
  pending_.Remove(s->conn.get());
  unauthenticated_.erase(s);
  std::string rest;
  auto sock = std::make_shared<tcp::socket>(s->conn->Detach(&rest));
  Ticket& t = it->second;
  if (!t.first) {
    std::error_code ec;
    // Reset, not ended, should this service die before the other end comes.
    sock->set_option(asio::socket_base::linger(true, 0), ec);
    t.first = sock;
    t.first_rest = std::move(rest);
    return;
  }
  std::string from = t.from;
  auto first = std::move(t.first);
  std::string first_rest = std::move(t.first_rest);
  DropTicket(it);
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
  auto now = Clock::now();
  for (auto it = tickets_.begin(); it != tickets_.end();) {
    auto next = std::next(it);
    if (it->second.expires <= now) {
      if (!it->second.acked) {
        if (auto r = it->second.requester.lock()) {
          r->conn->Send(Message(MsgType::kOpenResult)
                            .SetU64(Field::kRequestId, it->second.request_id)
                            .Set(Field::kErrcode, std::to_string(kErrTimeout)));
        }
      }
      DropTicket(it);
    }
    it = next;
  }
  std::vector<SessionPtr> silent;
  for (auto& [id, s] : online_) {
    if (now - s->last_heard > kIdleTimeout) silent.push_back(s);
  }
  for (auto& s : silent) s->conn->Close("node silent");
  throttle_.Sweep(now);
  failures_.Flush(now);
  sweep_timer_.expires_after(1s);
  sweep_timer_.async_wait([this](std::error_code ec) {
    if (!ec && !stopping_) Sweep();
  });
}

}  // namespace zelt::tunneld
