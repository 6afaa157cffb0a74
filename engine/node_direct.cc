// The Node's direct routes: its tunnel port (probes answered, tickets taken, idle connections
// bounded), the probes of a peer's advertised addresses, and a direct stream's hand-over with its
// fall-back to the relay. Io thread only, like the rest of the Node's network work.
#include "engine/mapping.h"
#include "engine/net/connect.h"
#include "engine/net/socket_options.h"
#include "engine/node.h"
#include "engine/protocol/log_text.h"
#include "engine/protocol/scram.h"

namespace zelt::engine {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using scram::ProbeProof;

constexpr size_t kMaxTunnelHandshakes = 256;
constexpr size_t kMaxTunnelHandshakesPerAddress = 16;
constexpr auto kTunnelHandshakeTimeout = 5s;
constexpr auto kAttachAckTimeout = 2s;
constexpr auto kProbeTimeout = 3s;

}  // namespace

void Node::StartTunnelListener() {
  if (config_.client_only) return;
  auto listener = std::make_unique<Listener>(io_);
  if (std::error_code ec = listener->Listen(tcp::endpoint(tcp::v4(), config_.tunnel_port))) {
    Log(0, "tunnel listener unavailable: " + ec.message());
    return;
  }
  tunnel_port_ = listener->local_endpoint().port();
  tunnel_listener_ = std::move(listener);
  tunnel_handshakes_ = std::make_unique<HandshakeTable>(
      io_, HandshakeTable::Limits{
               kMaxTunnelHandshakes, kMaxTunnelHandshakesPerAddress,
               std::chrono::duration_cast<std::chrono::milliseconds>(kTunnelHandshakeTimeout),
               "handshake timed out"});
  tunnel_listener_->Start([this](tcp::socket s) { OnTunnelConnection(std::move(s)); });
}

// The direct port listens on every address: anyone may connect, so nothing happens without
// the proof of a probe or a ticket the service handed out, and idle connections are bounded.
void Node::OnTunnelConnection(tcp::socket s) {
  if (stopping_) return;
  auto conn = std::make_shared<FrameConn>(std::move(s));
  std::weak_ptr<FrameConn> weak = conn;
  conn->Start(
      [this, weak](const Message& m) {
        auto c = weak.lock();
        if (!c) return;
        if (m.type == MsgType::kProbe) {
          std::string nonce = m.Str(Field::kNonce);
          if (nonce.size() < 16 || nonce.size() > 64) return c->Close("bad probe");
          c->Send(Message(MsgType::kProbeReply).Set(Field::kProof, ProbeProof(token_, nonce)));
          return;
        }
        if (m.type != MsgType::kAttach) return c->Close("unexpected frame on the tunnel port");
        auto it = directs_.find(m.Str(Field::kTicket));
        if (it == directs_.end()) return c->Close("unknown stream ticket");
        PendingDirect d = std::move(it->second);
        directs_.erase(it);
        d.timer->cancel();
        tunnel_handshakes_->Remove(c.get());
        std::string rest;
        tcp::socket sock = c->Detach(&rest);
        AddInboundPipe(std::move(sock), std::move(*d.target), std::move(rest),
                       Encode(Message(MsgType::kAttachAck)));
      },
      [this, raw = conn.get(), peer = conn->peer()](const std::string& reason) {
        if (tunnel_handshakes_) tunnel_handshakes_->Remove(raw);
        if (!reason.empty()) Log(2, "tunnel connection from " + peer + " closed: " + reason);
      });
  tunnel_handshakes_->Add(conn, HostOf(conn->peer()));
}

// ---------------------------------------------------------------- direct-route probes

void Node::StartProbe(const std::string& peer_id) {
  auto addrs = std::make_shared<std::deque<std::string>>();
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peers_.find(peer_id);
    if (it == peers_.end()) return;
    if (!it->second.details) {
      // Presence names the peers only; its token and addresses are asked for when needed.
      if (link_ && link_state_ == LinkState::kOnline) {
        link_->Send(Message(MsgType::kPeerQuery).Set(Field::kPeer, peer_id));
      }
      return;
    }
    token = it->second.token;
    for (const auto& a : {it->second.private_addr, it->second.public_addr}) {
      if (!a.empty() && (addrs->empty() || addrs->front() != a)) addrs->push_back(a);
    }
  }
  ProbeNext(peer_id, addrs, token);
}

void Node::ProbeNext(const std::string& peer_id, std::shared_ptr<std::deque<std::string>> addrs,
                     const std::string& token) {
  if (stopping_) return;
  HostPort hp;
  while (!addrs->empty() && !ParseHostPort(addrs->front(), 0, &hp)) addrs->pop_front();
  if (addrs->empty() || token.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peers_.find(peer_id);
    if (it != peers_.end() && it->second.token == token) {
      it->second.direct = Peer::kFailed;
      it->second.failed_at = std::chrono::steady_clock::now();
    }
    return;
  }
  std::string addr = addrs->front();
  addrs->pop_front();
  AsyncConnect(io_, hp.host, hp.port, kProbeTimeout,
               [this, peer_id, addrs, token, addr](std::error_code ec, tcp::socket s) {
                 if (stopping_) return;
                 if (ec) return ProbeNext(peer_id, addrs, token);
                 auto conn = std::make_shared<FrameConn>(std::move(s));
                 auto confirmed = std::make_shared<bool>(false);
                 std::string nonce = scram::ToHex(scram::RandomBytes(16));
                 auto timer = std::make_shared<asio::steady_timer>(io_, kProbeTimeout);
                 std::weak_ptr<FrameConn> weak = conn;
                 timer->async_wait([weak](std::error_code ec) {
                   if (auto c = weak.lock(); c && !ec) c->Close("probe timed out");
                 });
                 conn->Start(
                     [this, weak, confirmed, token, addr, peer_id, nonce](const Message& m) {
                       auto c = weak.lock();
                       if (!c) return;
                       // Only the node the service announced knows the token behind the proof.
                       if (m.type == MsgType::kProbeReply &&
                           scram::SecretEquals(m.Str(Field::kProof), ProbeProof(token, nonce))) {
                         *confirmed = true;
                         std::lock_guard<std::mutex> lock(mutex_);
                         auto it = peers_.find(peer_id);
                         if (it != peers_.end() && it->second.token == token) {
                           it->second.direct = Peer::kDirect;
                           it->second.direct_addr = addr;
                         }
                       }
                       c->Close("");
                     },
                     [this, timer, confirmed, peer_id, addrs, token](const std::string&) {
                       timer->cancel();
                       if (!*confirmed) ProbeNext(peer_id, addrs, token);
                     });
                 conn->Send(Message(MsgType::kProbe).Set(Field::kNonce, nonce));
               });
}

// The peer's port answers a ticket it knows with kAttachAck; anything else (a close, a full
// table, silence) and the stream takes the relay at once instead of failing.
void Node::AwaitAttachAck(PendingOpen open, const std::string& ticket, tcp::socket remote) {
  auto conn = std::make_shared<FrameConn>(std::move(remote));
  auto timer = std::make_shared<asio::steady_timer>(io_, kAttachAckTimeout);
  std::weak_ptr<FrameConn> weak = conn;
  timer->async_wait([weak](std::error_code ec) {
    if (auto c = weak.lock(); c && !ec) c->Close("no answer");
  });
  auto shared = std::make_shared<PendingOpen>(std::move(open));
  conn->Start(
      [this, weak, timer, shared](const Message& m) {
        auto c = weak.lock();
        if (!c) return;
        if (m.type != MsgType::kAttachAck) return c->Close("unexpected answer");
        timer->cancel();
        std::string rest;
        tcp::socket sock = c->Detach(&rest);
        auto mapping = shared->mapping.lock();
        if (!mapping || mapping->closed()) {
          AbortSocket(sock);
          return FailOpen(*shared);
        }
        mapping->AddPipe(shared->local, std::move(sock), std::move(rest), &stream_count_);
      },
      [this, timer, shared](const std::string& reason) {
        timer->cancel();
        FallBackToRelay(std::move(*shared), reason.empty() ? "closed" : reason);
      });
  conn->Send(Message(MsgType::kAttach).Set(Field::kTicket, ticket));
}

void Node::FallBackToRelay(PendingOpen open, const std::string& why) {
  auto mapping = open.mapping.lock();
  if (!mapping || mapping->closed() || stopping_) return FailOpen(open);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto p = peers_.find(open.peer);
    if (p != peers_.end()) {
      p->second.direct = Peer::kFailed;
      p->second.failed_at = std::chrono::steady_clock::now();
    }
  }
  Log(1, "direct route to " + LogText(open.peer) + " failed (" + why + "), relaying");
  open.mode = kModeRelay;
  SendOpen(std::move(open));
}

}  // namespace zelt::engine
