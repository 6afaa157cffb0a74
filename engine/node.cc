/*
 * Runs one tunnel node: a single io thread owns the asio context and all link, mapping and stream
 * state, while API calls either hop onto that thread through RunSync or read the fields kept under
 * mutex_. The service link logs in with a salted challenge and proof, then tracks peer presence,
 * answers pings and keeps an access token renewed. Outgoing streams start at a Mapping, become a
 * numbered open request, and attach either by relay through a fresh service connection or directly
 * to the peer. Incoming streams are checked against target, port and policy rules before the local
 * target is dialled. Log lines and events are queued to a separate event thread, so host callbacks
 * never run on the io thread.
 */
#include "engine/node.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <future>

#include "engine/mapping.h"
#include "engine/net/connect.h"
#include "engine/net/socket_options.h"
#include "engine/protocol/event_text.h"
#include "engine/protocol/log_text.h"
#include "engine/protocol/port_policy.h"
#include "engine/protocol/presence.h"
#include "engine/protocol/scram.h"

namespace zelt::engine {

// Both are looked up again at each use rather than stored, so a callback or policy the host
// replaces later applies to the next event or incoming stream.
PG_TUNNEL_EVENT_FUNC CurrentEventFunc();                // api.cc
std::shared_ptr<const PortPolicy> CurrentPortPolicy();  // api.cc

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Caps live plus pending streams in each direction: outgoing checks stream_count_ + opens_.size(),
// incoming checks stream_count_ + directs_.size().
constexpr size_t kMaxStreams = 4096;
// Bounds how many direct-mode targets may sit connected in directs_ while waiting for their peer.
constexpr size_t kMaxPendingDirect = 1024;
// Once reached, new peer ids are ignored, but peers already in the table still update or go
// offline.
constexpr size_t kMaxPeers = 65536;
constexpr auto kConnectTimeout = 10s;
constexpr auto kLoginTimeout = 10s;
// Also reused as the time an inbound direct-mode target socket is held waiting for the peer.
constexpr auto kOpenTimeout = 15s;
constexpr auto kTargetTimeout = 5s;
// Kept short so a failed direct dial falls back to the relay quickly.
constexpr auto kDirectTimeout = 3s;
// A probe still unanswered after this long is marked kFailed the next time PeerInfo looks at the
// peer.
constexpr auto kDetailsTimeout = 15s;
constexpr auto kProbeRetry = 5s;
constexpr auto kPingInterval = 15s;
// Three ping intervals; the ping timer closes the link once nothing at all has been heard for this
// long.
constexpr auto kServiceSilence = 45s;
// Reconnect delay doubles from 500 ms: 500, 1000, 2000, 4000, then 5000 from then on.
constexpr int kMaxBackoffMs = 5000;
// A challenge with an iteration count outside this range closes the link as a bad challenge.
constexpr uint64_t kMinIterations = 1000, kMaxIterations = 1000000;
constexpr const char* kVersion = "zelt-engine 1.0";
// Leaves one byte of a PG_TUNNEL_TOKEN_SIZE buffer for the terminator TokenGet writes.
constexpr size_t kMaxAccessToken = PG_TUNNEL_TOKEN_SIZE - 1;
constexpr uint64_t kMaxTokenLifetime = 86400;

// Truncates to size - 1 bytes and always terminates, so size must be at least 1; with size 4,
// "abcdef" becomes "abc".
void CopyText(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The encoded frame is held in a shared_ptr captured by the completion handler, so the buffer
// outlives the asynchronous write; callers capture the socket in then to keep it alive as well.
void WriteFrameThen(std::shared_ptr<tcp::socket> sock, const Message& m,
                    std::function<void(std::error_code)> then) {
  auto bytes = std::make_shared<std::string>(Encode(m));
  asio::async_write(*sock, asio::buffer(*bytes),
                    [bytes, then = std::move(then)](std::error_code ec, size_t) { then(ec); });
}

}  // namespace

// The port rules are copied out of config_ because RefreshAllowedPorts may replace them later, and
// the file stamp taken here is what later reads compare against.
Node::Node(EngineConfig config, PG_TUNNEL_LOG_FUNC log_func)
    : config_(std::move(config)),
      restrict_ports_(config_.restrict_ports),
      allow_ports_(config_.allow_ports),
      log_func_(log_func),
      events_(std::make_shared<EventQueue>()) {
  // 16 random bytes give a 32-character hex token, which goes to the service in every login start.
  token_ = scram::ToHex(scram::RandomBytes(16));
  if (!config_.file.empty()) StampOf(config_.file, &config_stamp_);
}

// Stop returns at once if it already ran, so an explicit Stop before destruction is harmless.
Node::~Node() { Stop(); }

// The work guard keeps io_.run from returning while idle, and the listener and first connect are
// posted so they run on the io thread like every other state change.
void Node::Start() {
  RaiseFileLimit();
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      io_.get_executor());
  event_thread_ = std::thread(EventQueue::Run, events_);
  status_ = PG_TUNNEL_STATUS_CONNECTING;
  asio::post(io_, [this] {
    StartTunnelListener();
    Connect();
  });
  io_thread_ = std::thread([this] {
    // splice() into a reset connection raises SIGPIPE, which would end the host program; with
    // the signal blocked on this thread the call fails with EPIPE instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // run returns only after Stop resets the guard and stops the context; a thrown exception is
    // logged and the loop runs the context again.
    while (true) {
      try {
        io_.run();
        break;
      } catch (const std::exception& e) {
        Log(0, std::string("engine error: ") + e.what());
      }
    }
  });
}

// Serialises API calls with sync_mutex_, runs f on the io thread and blocks until it returns; the
// task lives on this stack, which is sound only because the caller waits. It must not be called
// from the io thread, which would wait on itself. Once stopped_ is set, if_stopped comes back
// without posting.
template <typename F>
int Node::RunSync(F f, int if_stopped) {
  std::lock_guard<std::mutex> lock(sync_mutex_);
  if (stopped_) return if_stopped;
  std::packaged_task<int()> task(std::move(f));
  auto result = task.get_future();
  asio::post(io_, [&task] { task(); });
  return result.get();
}

// Teardown happens in order: mark stopping_ and close everything on the io thread so pending
// handlers see cancellation, then set stopped_ so later API calls return at once, then release and
// join the io thread, and only then drain the event queue.
void Node::Stop() {
  {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    if (stopped_) return;
  }
  RunSync(
      [this] {
        // Set first so completion handlers that fire with cancellation errors return without
        // reconnecting or reporting.
        stopping_ = true;
        retry_timer_.cancel();
        login_timer_.cancel();
        ping_timer_.cancel();
        renew_timer_.cancel();
        if (link_) link_->Close("");
        for (auto& [key, m] : mappings_) m->Close();
        mappings_.clear();
        for (auto& [id, open] : opens_) AbortSocket(*open.local);
        opens_.clear();
        for (auto& [ticket, d] : directs_) AbortSocket(*d.target);
        directs_.clear();
        if (tunnel_handshakes_) tunnel_handshakes_->CloseAll();
        for (auto& [id, p] : inbound_pipes_) p->Close();
        if (tunnel_listener_) tunnel_listener_->Close();
        return 0;
      },
      0);
  {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    stopped_ = true;
  }
  // Without dropping the work guard, io_.run would never return and the join below would hang.
  work_.reset();
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  status_ = PG_TUNNEL_STATUS_STOPPED;
  // A callback blocked on the caller's own thread must not hold the stop up for long.
  bool events_done = events_->StopAndWait(2s);
  if (event_thread_.joinable()) {
    // Stop called from inside an event or log callback runs on the event thread, which cannot join
    // itself; a queue that did not drain in time is detached too.
    if (event_thread_.get_id() == std::this_thread::get_id() || !events_done) {
      event_thread_.detach();
    } else {
      event_thread_.join();
    }
  }
}

// Events run on the event thread through the callback current at delivery time; text is copied
// into the closure.
void Node::Emit(int event, const std::string& text) {
  events_->Push([event, text] {
    if (PG_TUNNEL_EVENT_FUNC f = CurrentEventFunc()) f(event, text.c_str());
  });
}

// Lines above config_.log_level are dropped early, and the log file append happens on the event
// thread so disk writes never stall the io thread.
void Node::Log(int level, const std::string& raw) {
  if (level > config_.log_level) return;
  // Names from the network are escaped where they are put in; this keeps anything else from
  // breaking the line.
  std::string text = raw;
  for (char& c : text) {
    // Control bytes and DEL become '?', so "a\nb" is written as "a?b" and each entry stays on one
    // line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  PG_TUNNEL_LOG_FUNC f = log_func_;
  std::string home = config_.home;
  events_->Push([f, level, text, home] {
    if (f) f(level, text.c_str());
    if (!home.empty()) {
      std::ofstream out(home + "/zelt_engine.log", std::ios::app);
      if (out) out << static_cast<long long>(time(nullptr)) << ": " << text << "\n";
    }
  });
}

// ---------------------------------------------------------------- service link

void Node::ConnectService(std::function<void(std::error_code, tcp::socket)> done) {
  // Every service connection, both the login link and each relay attach, goes through the
  // configured proxy with the same timeout.
  ProxySettings proxy{config_.proxy.host, config_.proxy.port, config_.proxy_user,
                      config_.proxy_pass};
  AsyncConnectVia(io_, proxy, config_.service.host, config_.service.port,
                  std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout),
                  std::move(done));
}

// The link only starts from kIdle and then moves kConnecting, kChallenged, kProofSent, kOnline;
// attempt_code_ of -1 means no specific failure yet, which OnLinkClosed reports as a network
// failure.
void Node::Connect() {
  if (stopping_ || link_state_ != LinkState::kIdle) return;
  link_state_ = LinkState::kConnecting;
  attempt_code_ = -1;
  status_ = PG_TUNNEL_STATUS_CONNECTING;
  ConnectService([this](std::error_code ec, tcp::socket s) {
    if (stopping_) return;
    if (ec) {
      link_state_ = LinkState::kIdle;
      Log(2, "service connection failed: " + ec.message());
      ReportLogin(ec == asio::error::timed_out ? PG_TUNNEL_LOGIN_TIMEOUT : PG_TUNNEL_LOGIN_NETWORK);
      ScheduleReconnect();
      return;
    }
    std::error_code ignored;
    // The local interface address is combined with tunnel_port_ to advertise where peers on the
    // same network can reach this node.
    std::string local_ip = s.local_endpoint(ignored).address().to_string();
    link_ = std::make_shared<FrameConn>(std::move(s));
    {
      // These addresses are read by PeerInfo from API threads, hence the lock.
      std::lock_guard<std::mutex> lock(mutex_);
      local_login_addr_ = EndpointText(link_->socket().local_endpoint(ignored));
      service_addr_ = link_->peer();
      local_tunnel_addr_ =
          tunnel_port_ ? local_ip + ":" + std::to_string(tunnel_port_) : std::string();
    }
    link_state_ = LinkState::kChallenged;
    last_heard_ = std::chrono::steady_clock::now();
    link_->Start([this](const Message& m) { OnLinkMessage(m); },
                 [this](const std::string& reason) { OnLinkClosed(reason); });
    // The service's nonce in the challenge must start with this value, which ties the challenge to
    // this attempt.
    client_nonce_ = scram::ToHex(scram::RandomBytes(18));
    Message start(MsgType::kLoginStart);
    start.Set(Field::kUser, config_.user)
        .Set(Field::kNonce, client_nonce_)
        .Set(Field::kVersion, kVersion)
        .SetU64(Field::kClientOnly, config_.client_only ? 1 : 0)
        .SetU64(Field::kForward, config_.forward_speed)
        .Set(Field::kToken, token_);
    if (tunnel_port_) {
      start.Set(Field::kPrivateAddr, local_ip + ":" + std::to_string(tunnel_port_));
      start.SetU64(Field::kTunnelPort, tunnel_port_);
    }
    link_->Send(start);
    // If login has not completed within kLoginTimeout, the link closes with a timeout code that
    // OnLinkClosed then reports.
    login_timer_.expires_after(kLoginTimeout);
    login_timer_.async_wait([this](std::error_code ec) {
      if (ec || !link_ || link_state_ == LinkState::kOnline) return;
      attempt_code_ = PG_TUNNEL_LOGIN_TIMEOUT;
      link_->Close("login timed out");
    });
  });
}

void Node::ScheduleReconnect() {
  if (stopping_ || !retry_) return;
  // From 0 the delay becomes 500 ms; from 4000 it becomes min(8000, 5000) = 5000. A successful
  // login or LOGIN_NOW resets it to 0.
  backoff_ms_ = backoff_ms_ ? std::min(backoff_ms_ * 2, kMaxBackoffMs) : 500;
  retry_timer_.expires_after(std::chrono::milliseconds(backoff_ms_));
  retry_timer_.async_wait([this](std::error_code ec) {
    if (!ec) Connect();
  });
}

void Node::ReportLogin(int code) {
  // Repeats of the same code are suppressed, so a run of failed reconnects emits one event;
  // Control clears last_reported_ so a manual login reports again.
  if (code == last_reported_) return;
  last_reported_ = code;
  Emit(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginEventText(code));
}

// Presence and pending opens are cleared because they depend on this link; established pipes and
// parked direct targets are left alone.
void Node::OnLinkClosed(const std::string& reason) {
  bool was_online = link_state_ == LinkState::kOnline;
  link_.reset();
  link_state_ = LinkState::kIdle;
  login_timer_.cancel();
  ping_timer_.cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    presence_ready_ = false;
    peers_.clear();
  }
  // Pending opens can never get a result now, so their local sockets are aborted and their timers
  // cancelled, which makes the timeout handler return on the error code.
  for (auto& [id, open] : opens_) {
    AbortSocket(*open.local);
    open.timer->cancel();
  }
  opens_.clear();
  if (stopping_) return;
  if (!reason.empty()) Log(1, "service connection closed: " + reason);
  if (was_online && attempt_code_ < 0) Log(1, "logged out of the service");
  int code = attempt_code_ >= 0 ? attempt_code_ : PG_TUNNEL_LOGIN_NETWORK;
  // Only these two states are rewritten, so KICKED or LOGIN_FAILED set earlier survives the close.
  if (status_ == PG_TUNNEL_STATUS_LOGGED_IN || status_ == PG_TUNNEL_STATUS_CONNECTING) {
    status_ = retry_ ? PG_TUNNEL_STATUS_CONNECTING : PG_TUNNEL_STATUS_LOGIN_FAILED;
  }
  ReportLogin(code);
  ScheduleReconnect();
}

void Node::OnLinkMessage(const Message& m) {
  // Every frame counts as a sign of life for the ping check. A frame arriving in a state that does
  // not accept it breaks out of the switch and closes the link below.
  last_heard_ = std::chrono::steady_clock::now();
  switch (m.type) {
    case MsgType::kLoginChallenge: {
      if (link_state_ != LinkState::kChallenged) break;
      // The challenge is rejected unless the salt is non-empty hex, iterations lie in range, and
      // the service nonce strictly extends the client nonce: for a client nonce "ab", "abXY"
      // passes but "ab" or "xyXY" fails.
      std::string nonce = m.Str(Field::kNonce), salt;
      uint64_t iterations = 0;
      if (!scram::FromHex(m.Str(Field::kSalt), &salt) || salt.empty() ||
          !m.U64(Field::kIterations, &iterations) || iterations < kMinIterations ||
          iterations > kMaxIterations || nonce.size() <= client_nonce_.size() ||
          nonce.compare(0, client_nonce_.size(), client_nonce_) != 0) {
        attempt_code_ = PG_TUNNEL_LOGIN_OTHER;
        link_->Close("bad login challenge");
        return;
      }
      std::string auth = scram::AuthMessage(config_.user, client_nonce_, nonce, salt,
                                            static_cast<uint32_t>(iterations));
      // The expected server signature is kept so the login result can prove the service knows the
      // same keys.
      auto r = scram::ClientFinal(config_.pass, salt, static_cast<uint32_t>(iterations), auth);
      server_signature_ = r.server_signature;
      link_->Send(Message(MsgType::kLoginProof)
                      .Set(Field::kNonce, nonce)
                      .Set(Field::kProof, scram::ToHex(r.proof)));
      link_state_ = LinkState::kProofSent;
      return;
    }
    case MsgType::kLoginResult: {
      // A result is accepted while still kChallenged so a refusal sent before any proof is
      // reported, but success in that state fails the signature check below.
      if (link_state_ != LinkState::kChallenged && link_state_ != LinkState::kProofSent) break;
      int code = static_cast<int>(m.U64Or(Field::kErrcode, PG_TUNNEL_LOGIN_OTHER));
      if (code == 0) {
        std::string sig;
        if (link_state_ != LinkState::kProofSent ||
            !scram::FromHex(m.Str(Field::kSignature), &sig) ||
            !scram::SecretEquals(sig, server_signature_)) {
          // The service could not prove it knows our keys: not our service.
          attempt_code_ = PG_TUNNEL_LOGIN_OTHER;
          link_->Close("service failed to prove its identity");
          return;
        }
        link_state_ = LinkState::kOnline;
        login_timer_.cancel();
        backoff_ms_ = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          presence_ready_ = true;
          remote_login_addr_ = m.Str(Field::kObservedAddr);
        }
        status_ = PG_TUNNEL_STATUS_LOGGED_IN;
        Log(1, "logged in as " + config_.user);
        ReportLogin(PG_TUNNEL_LOGIN_OK);
        SendPing();
        return;
      }
      attempt_code_ = code;
      // These refusals also stop retries; any other code keeps the reconnect loop running.
      if (code == PG_TUNNEL_LOGIN_NO_USER || code == PG_TUNNEL_LOGIN_PASSWORD ||
          code == PG_TUNNEL_LOGIN_DENIED) {
        retry_ = false;  // the same account would only fail again
        status_ = PG_TUNNEL_STATUS_LOGIN_FAILED;
      }
      Log(1, "login refused, code " + std::to_string(code));
      link_->Close("");
      return;
    }
    case MsgType::kPresenceList: {
      // Each entry updates the peer table: the node's own id is skipped, offline ids are erased,
      // and a changed serial wipes what was known from an older login.
      if (link_state_ != LinkState::kProofSent && link_state_ != LinkState::kOnline) break;
      std::vector<PresenceChange> changes;
      const std::string* packed = m.Get(Field::kPeers);
      if (!packed || !ParsePresenceList(*packed, &changes)) {
        link_->Close("bad presence list from the service");
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& c : changes) {
        if (c.id == config_.user) continue;
        if (!c.online) {
          peers_.erase(c.id);
          continue;
        }
        if (peers_.size() >= kMaxPeers && !peers_.count(c.id)) continue;
        Peer& p = peers_[c.id];
        if (p.serial != c.serial) p = Peer{};  // another login: what we knew is stale
        p.serial = c.serial;
        p.online = true;
      }
      return;
    }
    case MsgType::kPresence: {
      // A peer's token and addresses, asked for with kPeerQuery.
      if (link_state_ != LinkState::kProofSent && link_state_ != LinkState::kOnline) break;
      std::string id = m.Str(Field::kPeer);
      // Ids that are empty, too long for PG_TUNNEL_PEER_ID_SIZE or this node's own id are ignored.
      if (id.empty() || id.size() >= PG_TUNNEL_PEER_ID_SIZE || id == config_.user) return;
      bool probe = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!m.U64Or(Field::kOnline, 0)) {
          peers_.erase(id);
          return;
        }
        if (peers_.size() >= kMaxPeers && !peers_.count(id)) return;
        Peer& p = peers_[id];
        auto serial = static_cast<uint32_t>(m.U64Or(Field::kSerial, 0));
        std::string token = m.Str(Field::kToken);
        // A serial of 0 means none was sent and never causes a reset; a new token or differing
        // serial wipes the entry but keeps kProbing, so the probe waiting on this answer still
        // runs.
        if ((serial && p.serial && p.serial != serial) || p.token != token) {
          bool was_probing = p.direct == Peer::kProbing;
          p = Peer{};
          if (was_probing) p.direct = Peer::kProbing;
        }
        if (serial) p.serial = serial;
        p.online = true;
        p.details = true;
        p.token = token;
        p.private_addr = m.Str(Field::kPrivateAddr);
        p.public_addr = m.Str(Field::kPublicAddr);
        probe = p.direct == Peer::kProbing;
      }
      // StartProbe runs after the lock is released.
      if (probe) StartProbe(id);
      return;
    }
    case MsgType::kKicked:
      if (link_state_ != LinkState::kOnline) break;
      // Being kicked ends retries and withdraws the access token before the link is closed.
      attempt_code_ = PG_TUNNEL_LOGIN_KICKED;
      retry_ = false;
      status_ = PG_TUNNEL_STATUS_KICKED;
      Log(1, "logged out: another node logged in as " + config_.user);
      Emit(PG_TUNNEL_EVENT_KICKED, "{}");
      DropAccessToken(PG_TUNNEL_ERR_NOT_LOGGED_IN);
      link_->Close("");
      return;
    case MsgType::kIncoming:
      if (link_state_ != LinkState::kOnline) break;
      HandleIncoming(m);
      return;
    case MsgType::kOpenResult:
      if (link_state_ != LinkState::kOnline) break;
      HandleOpenResult(m);
      return;
    case MsgType::kAccessToken:
      if (link_state_ != LinkState::kOnline) break;
      OnAccessToken(m);
      return;
    case MsgType::kPing:
      // Pings are answered in any state; a pong has no work beyond the last_heard_ update above.
      link_->Send(Message(MsgType::kPong));
      return;
    case MsgType::kPong:
      return;
    default:
      break;
  }
  // Reached for unknown types and for known types arriving in the wrong state.
  link_->Close("unexpected frame type " + std::to_string(static_cast<int>(m.type)) +
               " from the service");
}

// Re-arms itself every kPingInterval while online; cancelling ping_timer_ or leaving kOnline ends
// the chain.
void Node::SendPing() {
  ping_timer_.expires_after(kPingInterval);
  ping_timer_.async_wait([this](std::error_code ec) {
    if (ec || !link_ || link_state_ != LinkState::kOnline) return;
    if (std::chrono::steady_clock::now() - last_heard_ > kServiceSilence) {
      link_->Close("service silent");
      return;
    }
    link_->Send(Message(MsgType::kPing));
    SendPing();
  });
}

// ---------------------------------------------------------------- access token

void Node::OnAccessToken(const Message& m) {
  // An empty token is the service refusing renewal, and the current token is dropped with the
  // service's error code.
  std::string token = m.Str(Field::kAccess);
  if (token.empty()) {
    int64_t code = m.I64Or(Field::kErrcode, PG_TUNNEL_ERR_UNKNOWN);
    Log(1, "the service refused a new access token (" + std::to_string(code) + ")");
    return DropAccessToken(static_cast<int>(code));
  }
  uint64_t lifetime = 0, expires = 0;
  std::string role = m.Str(Field::kRole);
  // The event text is built first because an empty result also counts as malformed.
  std::string text = TokenEventText(token, static_cast<int64_t>(m.U64Or(Field::kExpires, 0)), role);
  // Lifetime must be 3 to 86400 seconds. The local expiry is computed from the steady clock plus
  // lifetime, so only the event text uses the service's kExpires value.
  if (!m.U64(Field::kLifetime, &lifetime) || lifetime < 3 || lifetime > kMaxTokenLifetime ||
      !m.U64(Field::kExpires, &expires) || token.size() > kMaxAccessToken || text.empty()) {
    Log(1, "ignored a malformed access token from the service");
    return;
  }
  token_lifetime_ = std::chrono::seconds(lifetime);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    access_token_ = token;
    access_expires_ = std::chrono::steady_clock::now() + token_lifetime_;
  }
  Emit(PG_TUNNEL_EVENT_ACCESS_TOKEN, text);
  // Renewal starts at two thirds of the lifetime: 300 s gives a first attempt after 200000 ms.
  ScheduleTokenRenewal(std::chrono::duration_cast<std::chrono::milliseconds>(token_lifetime_) * 2 /
                       3);
}

// Each firing asks for a new token while online, then retries every tenth of the lifetime, at
// least 1 s, until a new token reschedules the timer or the old one expires. With 300 s: tries at
// 200, 230, 260, 290 and 320 s, then drops at 320 as expired.
void Node::ScheduleTokenRenewal(std::chrono::milliseconds delay) {
  renew_timer_.expires_after(delay);
  renew_timer_.async_wait([this](std::error_code ec) {
    if (ec || stopping_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (access_token_.empty()) return;
    }
    // Offline, the next login brings a new token; online, ask until one comes.
    if (link_ && link_state_ == LinkState::kOnline) link_->Send(Message(MsgType::kTokenRenew));
    auto retry = std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(1000),
        std::chrono::duration_cast<std::chrono::milliseconds>(token_lifetime_) / 10);
    bool expired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      expired = std::chrono::steady_clock::now() >= access_expires_;
    }
    if (expired) return DropAccessToken(PG_TUNNEL_ERR_TIMEOUT);
    ScheduleTokenRenewal(retry);
  });
}

// The timer is always cancelled, but the event is emitted only when a token was held, so repeated
// drops report once.
void Node::DropAccessToken(int why) {
  renew_timer_.cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (access_token_.empty()) return;
    access_token_.clear();
  }
  Emit(PG_TUNNEL_EVENT_ACCESS_TOKEN, LoginEventText(why));
}

// Returns the token length, PG_TUNNEL_ERR_NO_DATA when none is held or it has expired, and
// PG_TUNNEL_ERR_LIMIT when the buffer cannot hold it plus a terminator; a 40-character token needs
// size 41.
int Node::TokenGet(char* buf, unsigned size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (access_token_.empty() || std::chrono::steady_clock::now() >= access_expires_) {
    return PG_TUNNEL_ERR_NO_DATA;
  }
  if (size < access_token_.size() + 1) return PG_TUNNEL_ERR_LIMIT;
  memcpy(buf, access_token_.data(), access_token_.size());
  buf[access_token_.size()] = '\0';
  return static_cast<int>(access_token_.size());
}

// ---------------------------------------------------------------- outgoing streams

void Node::OpenStream(std::shared_ptr<Mapping> mapping, tcp::socket local) {
  // Offline or at the stream cap, the accepted local socket is aborted at once.
  if (link_state_ != LinkState::kOnline || stream_count_ + opens_.size() >= kMaxStreams) {
    AbortSocket(local);
    return;
  }
  PendingOpen open;
  open.mapping = mapping;
  open.local = std::make_shared<tcp::socket>(std::move(local));
  open.peer = mapping->peer();
  open.target = mapping->target();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peers_.find(open.peer);
    // Direct mode is requested only when direct use is configured and a probe has already marked
    // the peer kDirect.
    if (config_.direct && it != peers_.end() && it->second.direct == Peer::kDirect) {
      open.mode = kModeDirect;
    }
  }
  // Registered as waiting, so each failure path below must call RemoveWaiting.
  mapping->AddWaiting(open.local);
  SendOpen(std::move(open));
}

void Node::SendOpen(PendingOpen open) {
  if (!link_ || link_state_ != LinkState::kOnline) {
    if (auto mapping = open.mapping.lock()) mapping->RemoveWaiting(open.local);
    AbortSocket(*open.local);
    return;
  }
  // Request ids only grow, and the result frame is matched back to opens_ by this id.
  uint64_t id = next_request_++;
  open.timer = std::make_shared<asio::steady_timer>(io_);
  open.timer->expires_after(kOpenTimeout);
  open.timer->async_wait([this, id](std::error_code ec) {
    if (ec) return;
    auto it = opens_.find(id);
    if (it == opens_.end()) return;
    if (auto mapping = it->second.mapping.lock()) mapping->RemoveWaiting(it->second.local);
    AbortSocket(*it->second.local);
    opens_.erase(it);
    Log(1, "stream set-up timed out");
  });
  link_->Send(Message(MsgType::kOpenRequest)
                  .SetU64(Field::kRequestId, id)
                  .Set(Field::kPeer, open.peer)
                  .Set(Field::kTarget, open.target)
                  .SetU64(Field::kMode, open.mode));
  opens_[id] = std::move(open);
}

// Results for ids no longer in opens_, which timed out or were aborted on link loss, are ignored.
void Node::HandleOpenResult(const Message& m) {
  uint64_t id = m.U64Or(Field::kRequestId, 0);
  auto it = opens_.find(id);
  if (it == opens_.end()) return;
  PendingOpen open = std::move(it->second);
  opens_.erase(it);
  open.timer->cancel();
  auto mapping = open.mapping.lock();
  int64_t code = m.I64Or(Field::kErrcode, PG_TUNNEL_ERR_UNKNOWN);
  std::string ticket = m.Str(Field::kTicket);
  // The local socket is dropped if the mapping is gone or closed, the service refused, or no
  // ticket came back; only refusals are logged.
  if (!mapping || mapping->closed() || code != 0 || ticket.empty()) {
    if (mapping) mapping->RemoveWaiting(open.local);
    AbortSocket(*open.local);
    if (code != 0)
      Log(2, "stream to " + LogText(open.peer) + " refused (" + std::to_string(code) + ")");
    return;
  }
  std::string direct_addr;
  // The direct path is used only if the service agreed to direct mode and the peer still has a
  // known direct address; otherwise the stream goes by relay.
  if (m.U64Or(Field::kMode, 0) == kModeDirect) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto p = peers_.find(open.peer);
    if (p != peers_.end()) direct_addr = p->second.direct_addr;
  }
  AttachStream(std::move(open), ticket, direct_addr);
}

// With no direct address, a new service connection sends an attach frame carrying the ticket and
// is handed to the mapping, which counts it in stream_count_. Otherwise the peer is dialled within
// kDirectTimeout; a failed dial falls back to the relay, and a successful one waits for the peer's
// acknowledgement.
void Node::AttachStream(PendingOpen open, const std::string& ticket,
                        const std::string& direct_addr) {
  if (direct_addr.empty()) {
    ConnectService([this, open, ticket](std::error_code ec, tcp::socket remote) {
      auto mapping = open.mapping.lock();
      if (ec || !mapping || mapping->closed()) return FailOpen(open);
      auto r = std::make_shared<tcp::socket>(std::move(remote));
      WriteFrameThen(r, Message(MsgType::kAttach).Set(Field::kTicket, ticket),
                     [this, open, r](std::error_code ec) {
                       auto mapping = open.mapping.lock();
                       if (ec || !mapping) return FailOpen(open);
                       mapping->AddPipe(open.local, std::move(*r), "", &stream_count_);
                     });
    });
    return;
  }
  HostPort hp;
  ParseHostPort(direct_addr, 0, &hp);
  AsyncConnect(io_, hp.host, hp.port, kDirectTimeout,
               [this, open, ticket](std::error_code ec, tcp::socket remote) mutable {
                 if (ec) return FallBackToRelay(std::move(open), ec.message());
                 AwaitAttachAck(std::move(open), ticket, std::move(remote));
               });
}

// Undoes OpenStream's AddWaiting and aborts the local socket.
void Node::FailOpen(const PendingOpen& open) {
  if (auto mapping = open.mapping.lock()) mapping->RemoveWaiting(open.local);
  AbortSocket(*open.local);
}

// ---------------------------------------------------------------- incoming streams

const char* Node::TargetRefusal(const std::string& target) const {
  // Returns nullptr when allowed, otherwise a reason. The port list is checked first; loopback
  // targets then pass, and after that an allow_targets entry of "*", the bare host, or the exact
  // host:port must match. "db:5432" passes with "db" or "db:5432" listed.
  HostPort hp;
  if (!ParseHostPort(target, 0, &hp)) return "target not allowed";
  if (restrict_ports_ &&
      std::find(allow_ports_.begin(), allow_ports_.end(), hp.port) == allow_ports_.end()) {
    return "port not allowed";
  }
  if (hp.host == "localhost" || IsLoopbackAddress(hp.host)) return nullptr;
  for (const auto& allowed : config_.allow_targets) {
    if (allowed == "*" || allowed == hp.host || allowed == target) return nullptr;
  }
  return "target not allowed";
}

void Node::RefreshAllowedPorts() {
  FileStamp stamp;
  // The stamp is stored before parsing, so a broken file is not parsed again until it changes.
  // Only the port rules are taken from the file; allow_targets stays as loaded at start.
  if (config_.file.empty() || !StampOf(config_.file, &stamp) || stamp == config_stamp_) return;
  config_stamp_ = stamp;
  EngineConfig fresh;
  // A file caught half-written or broken keeps the ports read before.
  if (ReadEngineConfigFile(config_.file, &fresh) != 0) return;
  restrict_ports_ = fresh.restrict_ports;
  allow_ports_ = fresh.allow_ports;
}

// Checks run in order: client-only refusal, target and port rules, host port policy, then stream
// limits, each answered with an ack code. Once the target connects, a direct-mode socket is parked
// in directs_ under its ticket for the peer to claim, while a relay stream is acked and attached
// through a new service connection.
void Node::HandleIncoming(const Message& m) {
  std::string ticket = m.Str(Field::kTicket);
  std::string target = m.Str(Field::kTarget);
  std::string from = m.Str(Field::kPeer);
  uint64_t mode = m.U64Or(Field::kMode, kModeRelay);
  if (ticket.empty()) return;
  // Acks are sent only while online; after a link loss the answer is dropped.
  auto ack = [this, ticket](int code) {
    if (link_ && link_state_ == LinkState::kOnline) {
      link_->Send(Message(MsgType::kIncomingAck)
                      .Set(Field::kTicket, ticket)
                      .Set(Field::kErrcode, std::to_string(code)));
    }
  };
  if (config_.client_only) {
    Log(1, "refused a stream from " + LogText(from) + ": this node accepts no inbound streams");
    return ack(PG_TUNNEL_ERR_REFUSED);
  }
  RefreshAllowedPorts();
  const char* why = TargetRefusal(target);
  HostPort hp;
  // hp is reused for the connect below; when why is null, the same parse already succeeded inside
  // TargetRefusal.
  if (!why && ParseHostPort(target, 0, &hp)) {
    // The opening peer and its role are what the service proved at that peer's login.
    auto policy = CurrentPortPolicy();
    if (policy && !policy->Allows(hp.port, from, m.Str(Field::kRole))) {
      why = "port not open to this peer";
    }
  }
  if (why) {
    Log(1, "refused a stream from " + LogText(from) + " to " + LogText(target) + ": " + why);
    return ack(PG_TUNNEL_ERR_REFUSED);
  }
  // Parked direct targets count toward the stream cap and also have their own smaller cap.
  if (stream_count_ + directs_.size() >= kMaxStreams ||
      (mode == kModeDirect && directs_.size() >= kMaxPendingDirect)) {
    return ack(PG_TUNNEL_ERR_LIMIT);
  }
  AsyncConnect(io_, hp.host, hp.port, kTargetTimeout,
               [this, ticket, mode, ack, target](std::error_code ec, tcp::socket s) {
                 if (stopping_) return;
                 if (ec) {
                   Log(2, "target " + LogText(target) + " unreachable: " + ec.message());
                   return ack(PG_TUNNEL_ERR_NETWORK);
                 }
                 auto sock = std::make_shared<tcp::socket>(std::move(s));
                 if (mode == kModeDirect) {
                   PendingDirect d;
                   d.target = sock;
                   d.timer = std::make_shared<asio::steady_timer>(io_);
                   d.timer->expires_after(kOpenTimeout);
                   // An unclaimed parked target is aborted and removed after kOpenTimeout.
                   d.timer->async_wait([this, ticket](std::error_code ec) {
                     if (ec) return;
                     auto it = directs_.find(ticket);
                     if (it == directs_.end()) return;
                     AbortSocket(*it->second.target);
                     directs_.erase(it);
                   });
                   directs_[ticket] = std::move(d);
                   return ack(0);
                 }
                 // For relay, the ack goes out before the attach connection is made, so the
                 // service learns the target is reachable first.
                 ack(0);
                 ConnectService([this, sock, ticket](std::error_code ec, tcp::socket svc) {
                   if (ec || stopping_) return AbortSocket(*sock);
                   auto r = std::make_shared<tcp::socket>(std::move(svc));
                   WriteFrameThen(r, Message(MsgType::kAttach).Set(Field::kTicket, ticket),
                                  [this, sock, r](std::error_code ec) {
                                    if (ec || stopping_) return AbortSocket(*sock);
                                    AddInboundPipe(std::move(*r), std::move(*sock), "", "");
                                  });
                 });
               });
}

// Each pipe is counted in stream_count_ and kept under its own id; its close callback undoes both.
void Node::AddInboundPipe(tcp::socket remote, tcp::socket target, std::string to_target,
                          std::string to_remote) {
  uint64_t id = next_pipe_id_++;
  ++stream_count_;
  inbound_pipes_[id] = StreamPipe::Start(std::move(remote), std::move(target), std::move(to_target),
                                         std::move(to_remote), [this, id] {
                                           --stream_count_;
                                           inbound_pipes_.erase(id);
                                         });
}

// ---------------------------------------------------------------- API

int Node::PeerInfo(const std::string& peer_id, PG_TUNNEL_PEER_INFO_S* info) {
  // The local addresses are filled in every case. The type reports NONE_YET before presence
  // arrives, NO_ROUTE for unknown or offline peers, a direct type chosen by whether the direct
  // address is private, or relay with the service address as the tunnel address.
  bool probe = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CopyText(info->szPeerID, sizeof info->szPeerID, peer_id);
    CopyText(info->szLocalLoginAddr, PG_TUNNEL_ADDR_SIZE, local_login_addr_);
    CopyText(info->szRemoteLoginAddr, PG_TUNNEL_ADDR_SIZE, remote_login_addr_);
    CopyText(info->szLocalTunnelAddr, PG_TUNNEL_ADDR_SIZE, local_tunnel_addr_);
    if (!presence_ready_) {
      info->uType = PG_TUNNEL_TYPE_NONE_YET;
      return 0;
    }
    auto it = peers_.find(peer_id);
    if (it == peers_.end() || !it->second.online) {
      info->uType = PG_TUNNEL_TYPE_NO_ROUTE;
      return 0;
    }
    Peer& p = it->second;
    CopyText(info->szRemotePrivateAddr, PG_TUNNEL_ADDR_SIZE, p.private_addr);
    if (p.direct == Peer::kDirect) {
      info->uType = IsPrivateAddress(HostOf(p.direct_addr)) ? PG_TUNNEL_TYPE_PRIVATE_DIRECT
                                                            : PG_TUNNEL_TYPE_PUBLIC_IPV4;
      CopyText(info->szRemoteTunnelAddr, PG_TUNNEL_ADDR_SIZE, p.direct_addr);
    } else {
      info->uType = PG_TUNNEL_TYPE_TCPV4_RELAY;
      CopyText(info->szRemoteTunnelAddr, PG_TUNNEL_ADDR_SIZE, service_addr_);
      auto now = std::chrono::steady_clock::now();
      // PeerInfo also drives probing: a probe over kDetailsTimeout old becomes kFailed, and an
      // untried peer or one failed more than kProbeRetry ago starts a new probe.
      if (p.direct == Peer::kProbing && now - p.probing_since > kDetailsTimeout) {
        p.direct = Peer::kFailed;  // the answer never came
        p.failed_at = now;
      }
      if (config_.direct && (p.direct == Peer::kUntried ||
                             (p.direct == Peer::kFailed && now - p.failed_at > kProbeRetry))) {
        p.direct = Peer::kProbing;
        p.probing_since = now;
        probe = true;
      }
    }
  }
  // The probe starts on the io thread after mutex_ is released, since this method can be called
  // from API threads.
  if (probe) asio::post(io_, [this, peer_id] { StartProbe(peer_id); });
  return 0;
}

namespace {
std::string MappingKey(const std::string& peer_id, unsigned type, unsigned encrypt,
                       const std::string& peer_addr, const std::string& listen_addr) {
  return peer_id + '\n' + std::to_string(type) + '\n' + std::to_string(encrypt) + '\n' + peer_addr +
         '\n' + listen_addr;
}

// A local address to listen on; port 0 lets the system pick one (the caller reads it back).
bool ParseListenAddress(const std::string& text, HostPort* out) {
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ":0") == 0) {
    if (!ParseHostPort(text.substr(0, text.size() - 2), 1, out)) return false;
    out->port = 0;
    return true;
  }
  return ParseHostPort(text, 0, out);
}

}  // namespace

int Node::ConnectAdd(const std::string& peer_id, unsigned type, unsigned encrypt,
                     const std::string& peer_addr, const std::string& listen_addr,
                     std::string* bound_addr) {
  HostPort listen, target;
  if (peer_id.empty() || peer_id.size() >= PG_TUNNEL_PEER_ID_SIZE ||
      !ParseListenAddress(listen_addr, &listen) || !ParseHostPort(peer_addr, 0, &target)) {
    return PG_TUNNEL_ERR_PARAM;
  }
  std::string key = MappingKey(peer_id, type, encrypt, peer_addr, listen_addr);
  return RunSync(
      [&]() -> int {
        if (stopping_) return PG_TUNNEL_ERR_STATUS;
        if (mappings_.count(key)) return PG_TUNNEL_ERR_OPENED;
        if (mappings_.size() >= 1024) return PG_TUNNEL_ERR_LIMIT;
        std::error_code ec;
        auto addr =
            asio::ip::make_address(listen.host == "localhost" ? "127.0.0.1" : listen.host, ec);
        if (ec) return PG_TUNNEL_ERR_PARAM;
        auto m = std::make_shared<Mapping>(this, peer_id, peer_addr);
        ec = m->Listen(tcp::endpoint(addr, listen.port));
        if (ec == asio::error::address_in_use) return PG_TUNNEL_ERR_EXIST;
        if (ec) return PG_TUNNEL_ERR_SYSTEM;
        *bound_addr = EndpointText(m->local_endpoint());
        mappings_[key] = m;
        m->Start();
        return 0;
      },
      PG_TUNNEL_ERR_STATUS);
}

// The key must match the values given to ConnectAdd exactly, including a listen address ending in
// ":0", not the bound address it reported.
int Node::ConnectDelete(const std::string& peer_id, unsigned type, unsigned encrypt,
                        const std::string& peer_addr, const std::string& listen_addr) {
  std::string key = MappingKey(peer_id, type, encrypt, peer_addr, listen_addr);
  int r = RunSync(
      [&]() -> int {
        auto it = mappings_.find(key);
        if (it == mappings_.end()) return PG_TUNNEL_ERR_NO_EXIST;
        it->second->Close();
        mappings_.erase(it);
        return 0;
      },
      PG_TUNNEL_ERR_STATUS);
  return r;
}

// LOGIN_NOW re-enables retries and resets the backoff, connecting at once only when idle. LOGOUT
// stops retries, drops the token and, if a link exists, sends a logout before closing, so
// OnLinkClosed reports the logged-out code.
int Node::Control(int ctrl) {
  if (ctrl != PG_TUNNEL_CTRL_LOGIN_NOW && ctrl != PG_TUNNEL_CTRL_LOGOUT) return PG_TUNNEL_ERR_PARAM;
  int r = RunSync(
      [&]() -> int {
        if (ctrl == PG_TUNNEL_CTRL_LOGIN_NOW) {
          retry_ = true;
          backoff_ms_ = 0;
          if (link_state_ == LinkState::kIdle) {
            retry_timer_.cancel();
            last_reported_ = -1;
            Connect();
          }
        } else {
          retry_ = false;
          retry_timer_.cancel();
          status_ = PG_TUNNEL_STATUS_LOGIN_FAILED;
          DropAccessToken(PG_TUNNEL_ERR_NOT_LOGGED_IN);
          if (link_) {
            link_->Send(Message(MsgType::kLogout));
            attempt_code_ = PG_TUNNEL_LOGIN_LOGGED_OUT;
            link_->CloseAfterSend();
          }
        }
        return 0;
      },
      PG_TUNNEL_ERR_STATUS);
  return r;
}

}  // namespace zelt::engine
