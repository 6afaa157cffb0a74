// zelt-tunneld and the engine under attack: each hostile case runs while a legitimate pair of
// nodes (this process's engine and a far zelt-node beside an echo server) logs in and moves
// data; streams cut by a dying service or peer end with a reset; unknown accounts look like
// known ones; a direct stream the peer will not take falls back to the relay.
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/protocol/frame.h"
#include "engine/protocol/scram.h"
#include "tests/engine/proto_client.h"
#include "tests/support/tunnel_fixture.h"

namespace zelt::test {
namespace {

using engine::Field;
using engine::Message;
using engine::MsgType;

const std::string kPeerB = "_DEV_b@g";

// Idle connections an attack holds open; counts the ones the far side has closed.
struct Flood {
  std::vector<int> fds;
  ~Flood() {
    for (int fd : fds) close(fd);
  }
  void Open(uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
      int fd = ConnectLoopback(port);
      if (fd >= 0) fds.push_back(fd);
    }
  }
  size_t Closed() const {
    size_t n = 0;
    for (int fd : fds) {
      char c;
      ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++n;
    }
    return n;
  }
};

class Hostile;

struct HostileCase {
  const char* name;
  std::vector<std::string> service_flags;
  // Starts the attack before the legitimate node logs in; what it returns keeps it going.
  std::function<std::shared_ptr<void>(Hostile&)> attack;
  // Checks on the attack once the legitimate node has moved its data.
  std::function<void(Hostile&, void*)> check;
};
std::ostream& operator<<(std::ostream& o, const HostileCase& c) { return o << c.name; }

class Hostile : public TunnelTest, public ::testing::WithParamInterface<HostileCase> {
 public:
  // The far node's direct port, as any member of the group can learn it from the service.
  uint16_t FarDirectPort(ProtoClient& member) {
    Message m;
    member.Send(Message(MsgType::kPeerQuery).Set(Field::kPeer, kPeerB));
    if (!member.RecvType(MsgType::kPresence, &m)) return 0;
    std::string addr = m.Str(Field::kPrivateAddr);
    size_t colon = addr.rfind(':');
    return colon == std::string::npos ? 0
                                      : static_cast<uint16_t>(std::stoi(addr.substr(colon + 1)));
  }
  // Service log lines, without their time stamps.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(service_->Output());
    std::string line;
    while (std::getline(in, line)) {
      size_t space = line.find(' ');
      lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
  }
};

TEST_P(Hostile, LegitimateNodesStillLogInAndMoveData) {
  const HostileCase& c = GetParam();
  AddAccount("g", "mallory", "mallory-pass-1");
  AddAccount("g", "victim", "victim-pass-1");
  AddAccount("evil", "m", "evil-pass-1");
  AddAccount("evil", "n", "evil-pass-2");
  StartService(c.service_flags);
  EchoServer echo;
  auto far = StartNode(Config(kPeerB, "pass-b-123"));
  std::shared_ptr<void> attack = c.attack(*this);

  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123", "", true));
  ASSERT_TRUE(WaitUntil([&] {
    unsigned t = PeerType(kPeerB);
    return t != PG_TUNNEL_TYPE_NONE_YET && t != PG_TUNNEL_TYPE_NO_ROUTE;
  }));
  uint16_t port = FreeLoopbackPort();
  ASSERT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, Loopback(echo.port()).c_str(),
                               Loopback(port).c_str(), nullptr),
            0);
  std::string data = TestBytes(1 << 20, 5);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(port, data, &received), Sha256(data));
  EXPECT_EQ(received, data.size());
  c.check(*this, attack.get());
  EXPECT_TRUE(service_->Running());
}

std::shared_ptr<void> IdleFloodOnTheService(Hostile& t) {
  auto flood = std::make_shared<Flood>();
  flood->Open(t.service_port(), 400);
  return flood;
}

void FloodIsBoundedAndTimedOut(Hostile&, void* state) {
  auto* flood = static_cast<Flood*>(state);
  // Beyond 50 per address the oldest went at once; the rest at their deadline.
  EXPECT_TRUE(WaitUntil([&] { return flood->Closed() >= flood->fds.size() - 50; }));
  EXPECT_TRUE(
      WaitUntil([&] { return flood->Closed() == flood->fds.size(); }, std::chrono::seconds(15)));
}

struct DirectFlood {
  std::unique_ptr<ProtoClient> member;
  Flood flood;
};

std::shared_ptr<void> IdleFloodOnTheDirectPort(Hostile& t) {
  auto s = std::make_shared<DirectFlood>();
  s->member = std::make_unique<ProtoClient>(t.service_port());
  EXPECT_EQ(s->member->Login("_DEV_mallory@g", "mallory-pass-1"), 0);
  uint16_t direct = t.FarDirectPort(*s->member);
  EXPECT_NE(direct, 0);
  s->flood.Open(direct, 300);
  return s;
}

void DirectFloodIsBounded(Hostile&, void* state) {
  auto* s = static_cast<DirectFlood*>(state);
  EXPECT_TRUE(WaitUntil([&] { return s->flood.Closed() == s->flood.fds.size(); },
                        std::chrono::seconds(15)));
}

struct Attempts {
  std::vector<int> codes;
  int correct_password_code = -1;
};

std::shared_ptr<void> PasswordBruteForce(Hostile& t) {
  auto a = std::make_shared<Attempts>();
  for (int i = 0; i < 10; ++i) {
    ProtoClient c(t.service_port());
    a->codes.push_back(c.Login("_DEV_victim@g", "guess-" + std::to_string(i)));
  }
  ProtoClient c(t.service_port());
  a->correct_password_code = c.Login("_DEV_victim@g", "victim-pass-1");
  return a;
}

void GuessesWereThrottled(Hostile&, void* state) {
  auto* a = static_cast<Attempts*>(state);
  std::vector<int> expected(10, PG_TUNNEL_LOGIN_BUSY);
  std::fill(expected.begin(), expected.begin() + 3, PG_TUNNEL_LOGIN_PASSWORD);
  EXPECT_EQ(a->codes, expected);
  // While locked even the right password gets no answer that would tell it apart.
  EXPECT_EQ(a->correct_password_code, PG_TUNNEL_LOGIN_BUSY);
}

struct RequestFlood {
  std::unique_ptr<ProtoClient> requester, silent;
  int busy = 0, answered = 0;
};

std::shared_ptr<void> StreamRequestFloodFromOneGroup(Hostile& t) {
  auto f = std::make_shared<RequestFlood>();
  f->silent = std::make_unique<ProtoClient>(t.service_port());
  EXPECT_EQ(f->silent->Login("_DEV_n@evil", "evil-pass-2"), 0);
  f->requester = std::make_unique<ProtoClient>(t.service_port());
  EXPECT_EQ(f->requester->Login("_DEV_m@evil", "evil-pass-1"), 0);
  constexpr int kRequests = 500;
  for (int i = 1; i <= kRequests; ++i) {
    f->requester->Send(Message(MsgType::kOpenRequest)
                           .SetU64(Field::kRequestId, i)
                           .Set(Field::kPeer, "_DEV_n@evil")
                           .Set(Field::kTarget, "127.0.0.1:22"));
  }
  // Everything beyond the group's share is refused at once.
  Message m;
  while (f->answered < kRequests - 48 && f->requester->RecvType(MsgType::kOpenResult, &m)) {
    ++f->answered;
    if (m.I64Or(Field::kErrcode, 0) == PG_TUNNEL_ERR_BUSY) ++f->busy;
  }
  return f;
}

void RequestsBeyondTheShareWereRefused(Hostile&, void* state) {
  auto* f = static_cast<RequestFlood*>(state);
  EXPECT_EQ(f->busy, 500 - 48);
}

std::shared_ptr<void> ControlCharactersInNames(Hostile& t) {
  for (const std::string& name :
       {std::string("_DEV_x\nlogin _DEV_forged@g from 6.6.6.6\n@g"),
        std::string("_DEV_x\r\x1b[2J@g"), "_DEV_" + std::string(5000, 'A') + "@g"}) {
    ProtoClient c(t.service_port());
    EXPECT_EQ(c.Login(name, "x"), PG_TUNNEL_LOGIN_NO_USER);
  }
  // Many failures from one address make a summary, not a line each.
  for (int i = 0; i < 30; ++i) {
    ProtoClient c(t.service_port());
    c.Login("_DEV_\x7fjunk" + std::to_string(i) + "@g", "x");
  }
  return nullptr;
}

void LogHasNoForgedLinesAndStaysSmall(Hostile& t, void*) {
  EXPECT_TRUE(t.service()->WaitForOutput("more failures from 127.0.0.1", std::chrono::seconds(15)))
      << t.service()->Output();
  size_t failures = 0;
  for (const auto& line : t.LogLines()) {
    EXPECT_EQ(line.rfind("login _DEV_forged", 0), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_LT(line.size(), 400u) << line;
    if (line.rfind("login failed", 0) == 0) ++failures;
  }
  EXPECT_LE(failures, 3u);
  EXPECT_NE(t.service()->Output().find("_DEV_x\\x0alogin _DEV_forged@g"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hostile,
    ::testing::Values(
        HostileCase{
            "idle_flood_on_the_service",
            {"--max-pending", "200", "--max-pending-per-address", "50", "--handshake-ms", "1500"},
            IdleFloodOnTheService,
            FloodIsBoundedAndTimedOut},
        HostileCase{
            "idle_flood_on_the_direct_port", {}, IdleFloodOnTheDirectPort, DirectFloodIsBounded},
        HostileCase{"password_brute_force",
                    {"--login-free-failures", "3", "--login-backoff-ms", "60000"},
                    PasswordBruteForce,
                    GuessesWereThrottled},
        HostileCase{"stream_request_flood_from_one_group",
                    {"--max-opens-per-group", "48", "--max-opens-per-node", "48"},
                    StreamRequestFloodFromOneGroup,
                    RequestsBeyondTheShareWereRefused},
        HostileCase{"control_characters_in_names",
                    {"--failure-log-ms", "1000"},
                    ControlCharactersInNames,
                    LogHasNoForgedLinesAndStaysSmall}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ accounts

TEST_F(TunnelTest, UnknownAccountsLookLikeKnownOnes) {
  StartService();
  auto challenge = [&](const std::string& id) {
    ProtoClient c(service_port_);
    Message m;
    EXPECT_EQ(c.Login(id, "wrong-password", "", "", &m), PG_TUNNEL_LOGIN_PASSWORD) << id;
    EXPECT_EQ(m.type, MsgType::kLoginChallenge) << id;
    return m;
  };
  Message known = challenge("_DEV_a@g");
  Message unknown = challenge("_DEV_nobody@g");
  EXPECT_EQ(unknown.Str(Field::kSalt).size(), known.Str(Field::kSalt).size());
  EXPECT_EQ(unknown.Str(Field::kIterations), known.Str(Field::kIterations));
  // The same name gets the same salt, also after a restart, like a real account.
  EXPECT_EQ(challenge("_DEV_nobody@g").Str(Field::kSalt), unknown.Str(Field::kSalt));
  EXPECT_NE(challenge("_DEV_other@g").Str(Field::kSalt), unknown.Str(Field::kSalt));
  service_->Stop();
  StartService();
  EXPECT_EQ(challenge("_DEV_nobody@g").Str(Field::kSalt), unknown.Str(Field::kSalt));
}

// ------------------------------------------------------------------ stream ends

struct CutCase {
  const char* name;
  bool direct;
  bool kill_service;  // else the far node
};
std::ostream& operator<<(std::ostream& o, const CutCase& c) { return o << c.name; }

class StreamCut : public TunnelTest, public ::testing::WithParamInterface<CutCase> {};

// Each stream sends its bytes through the echo and reads them back; a stream either ends
// cleanly with every byte back intact or with a reset its reader sees as an error.
TEST_P(StreamCut, CutStreamsEndWithAResetNeverACleanEnd) {
  const CutCase& c = GetParam();
  StartService();
  EchoServer echo;
  auto far = StartNode(Config(kPeerB, "pass-b-123"));
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123", c.direct ? "" : "(Direct){0}\n", true));
  unsigned want = c.direct ? PG_TUNNEL_TYPE_PRIVATE_DIRECT : PG_TUNNEL_TYPE_TCPV4_RELAY;
  ASSERT_TRUE(WaitForType(kPeerB, want)) << PeerType(kPeerB);
  uint16_t port = FreeLoopbackPort();
  ASSERT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, Loopback(echo.port()).c_str(),
                               Loopback(port).c_str(), nullptr),
            0);
  constexpr int kStreams = 8;
  constexpr size_t kBytes = 8 << 20;
  struct Result {
    std::atomic<size_t> received{0};
    std::atomic<int> end_errno{-1};  // of the reader; 0: clean end
    int write_errno = 0;
    bool intact = true;  // every byte so far as sent
  };
  std::vector<Result> results(kStreams);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStreams; ++i) {
    threads.emplace_back([&, i] {
      Result& res = results[i];
      std::string data = TestBytes(kBytes, 40 + i);
      int fd = ConnectLoopback(port);
      if (fd < 0) return;
      std::thread writer([&] {
        // Paced, so that every stream is still under way when the cut comes.
        for (size_t at = 0; at < data.size(); at += 64 << 10) {
          if (!SendAll(fd, data.data() + at, std::min<size_t>(64 << 10, data.size() - at))) {
            res.write_errno = errno;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        shutdown(fd, SHUT_WR);
      });
      std::vector<char> buf(1 << 16);
      size_t got = 0;
      while (true) {
        ssize_t r = recv(fd, buf.data(), buf.size(), 0);
        if (r <= 0) {
          res.end_errno = r == 0 ? 0 : errno;
          break;
        }
        size_t n = static_cast<size_t>(r);
        if (got + n > data.size() || memcmp(buf.data(), data.data() + got, n) != 0) {
          res.intact = false;
        }
        got += n;
        res.received = got;
      }
      res.intact = res.intact && got == data.size();
      shutdown(fd, SHUT_RDWR);  // a writer still blocked gives up
      writer.join();
      close(fd);
    });
  }
  // Cut while every stream is under way.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (auto& r : results) {
          if (r.received < (512 << 10) && r.end_errno < 0) return false;
        }
        return true;
      },
      std::chrono::seconds(30)));
  if (c.kill_service) {
    service_->Stop(SIGKILL);
  } else {
    far->Stop(SIGKILL);
  }
  for (auto& t : threads) t.join();
  int reset = 0;
  for (int i = 0; i < kStreams; ++i) {
    const Result& r = results[i];
    // A socket reports a reset once, to whichever call comes first: the reader's, or the
    // writer's still under way.
    int seen = r.end_errno != 0 ? r.end_errno.load() : r.write_errno;
    if (seen == 0) {
      EXPECT_TRUE(r.intact) << "stream " << i << " ended cleanly after " << r.received << " bytes";
    } else {
      EXPECT_EQ(seen, ECONNRESET) << "stream " << i << ": " << strerror(seen);
      ++reset;
    }
  }
  EXPECT_GT(reset, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamCut,
                         ::testing::Values(CutCase{"service_killed_under_relay", false, true},
                                           CutCase{"far_node_killed_under_direct", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ direct fallback

// A far node played by hand: its direct port answers probes but turns every stream away, so a
// direct stream must move to the relay at once; relayed streams it serves as an echo.
class RefusingFarNode {
 public:
  explicit RefusingFarNode(uint16_t service_port) : service_port_(service_port) {
    listen_fd_ = ListenLoopback(&direct_port_);
    token_ = engine::scram::ToHex(engine::scram::RandomBytes(16));
    link_ = std::make_unique<ProtoClient>(service_port);
    login_code_ = link_->Login(kPeerB, "pass-b-123", token_, Loopback(direct_port_));
    port_thread_ = std::thread([this] { ServePort(); });
    link_thread_ = std::thread([this] { ServeLink(); });
  }
  ~RefusingFarNode() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    shutdown(link_->fd(), SHUT_RDWR);
    port_thread_.join();
    link_thread_.join();
    for (auto& t : relays_) t.join();
  }
  int login_code() const { return login_code_; }
  int refused_attaches() const { return refused_; }
  int direct_requests() const { return direct_requests_; }
  int relay_requests() const { return relay_requests_; }

 private:
  void ServePort() {
    while (!stop_) {
      int c = accept(listen_fd_, nullptr, nullptr);
      if (c < 0) continue;
      engine::FrameParser parser;
      char buf[4096];
      ssize_t r;
      engine::Message m;
      while ((r = recv(c, buf, sizeof buf, 0)) > 0) {
        parser.Feed(buf, static_cast<size_t>(r));
        if (parser.Next(&m) != engine::ParseStatus::kOk) continue;
        if (m.type == MsgType::kProbe) {
          std::string reply = engine::Encode(
              Message(MsgType::kProbeReply)
                  .Set(Field::kProof, engine::scram::ProbeProof(token_, m.Str(Field::kNonce))));
          SendAll(c, reply.data(), reply.size());
        } else if (m.type == MsgType::kAttach) {
          ++refused_;
          break;
        }
      }
      close(c);
    }
  }
  void ServeLink() {
    Message m;
    while (!stop_) {
      if (!link_->Recv(&m, std::chrono::milliseconds(200))) {
        if (stop_) return;
        continue;
      }
      if (m.type == MsgType::kPing) link_->Send(Message(MsgType::kPong));
      if (m.type != MsgType::kIncoming) continue;
      std::string ticket = m.Str(Field::kTicket);
      link_->Send(
          Message(MsgType::kIncomingAck).Set(Field::kTicket, ticket).Set(Field::kErrcode, "0"));
      if (m.U64Or(Field::kMode, 0) == engine::kModeDirect) {
        ++direct_requests_;
        continue;
      }
      ++relay_requests_;
      relays_.emplace_back([this, ticket] {
        int fd = ConnectLoopback(service_port_);
        std::string attach = engine::Encode(Message(MsgType::kAttach).Set(Field::kTicket, ticket));
        SendAll(fd, attach.data(), attach.size());
        char buf[65536];
        ssize_t r;
        while ((r = recv(fd, buf, sizeof buf, 0)) > 0 && SendAll(fd, buf, static_cast<size_t>(r))) {
        }
        shutdown(fd, SHUT_WR);
        close(fd);
      });
    }
  }

  uint16_t service_port_;
  int listen_fd_ = -1;
  uint16_t direct_port_ = 0;
  std::string token_;
  std::unique_ptr<ProtoClient> link_;
  int login_code_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0}, direct_requests_{0}, relay_requests_{0};
  std::thread port_thread_, link_thread_;
  std::vector<std::thread> relays_;  // link thread only
};

TEST_F(TunnelTest, DirectStreamThePeerTurnsAwayTakesTheRelay) {
  StartService();
  RefusingFarNode far(service_port_);
  ASSERT_EQ(far.login_code(), 0);
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123", "", true));
  ASSERT_TRUE(WaitForType(kPeerB, PG_TUNNEL_TYPE_PRIVATE_DIRECT)) << PeerType(kPeerB);
  uint16_t port = FreeLoopbackPort();
  ASSERT_EQ(
      pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, "127.0.0.1:7", Loopback(port).c_str(), nullptr),
      0);
  std::string data = TestBytes(200000, 9);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(port, data, &received), Sha256(data));
  EXPECT_EQ(far.direct_requests(), 1);
  EXPECT_EQ(far.refused_attaches(), 1);
  EXPECT_EQ(far.relay_requests(), 1);
  // The route is given up, so the next stream goes straight to the relay.
  EXPECT_EQ(PeerType(kPeerB), PG_TUNNEL_TYPE_TCPV4_RELAY);
}

}  // namespace
}  // namespace zelt::test
