// The engine library against a real zelt-tunneld and real far nodes (zelt-node processes).
#include <gtest/gtest.h>

#include "engine/protocol/frame.h"
#include "tests/support/tunnel_fixture.h"

namespace zelt::test {
namespace {

const std::string kPeerB = "_DEV_b@g";

struct LoginCase {
  const char* name;
  const char* id;
  const char* pass;
  int code;
};
std::ostream& operator<<(std::ostream& o, const LoginCase& c) { return o << c.name; }

class EngineLogin : public TunnelTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(EngineLogin, ReportsTheServicesAnswerAsEvent2) {
  StartService();
  size_t from = EventLog::Get().Size();
  ASSERT_EQ(StartLocal(Config(GetParam().id, GetParam().pass)), 0);
  EXPECT_TRUE(
      EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginEvent(GetParam().code), from));
  unsigned status = 0;
  ASSERT_EQ(pgTunnelStatusGet(0, &status), 0);
  EXPECT_TRUE(WaitUntil([&] {
    pgTunnelStatusGet(0, &status);
    return status ==
           (GetParam().code == 0 ? PG_TUNNEL_STATUS_LOGGED_IN : PG_TUNNEL_STATUS_LOGIN_FAILED);
  }));
  if (GetParam().code != 0) {
    // Refused logins are final: no retry hammers the service.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string out = service_->Output();
    size_t first = out.find("login failed");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("login failed", first + 1), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineLogin,
    ::testing::Values(
        LoginCase{"ok", "_DEV_a@g", "pass-a-123", PG_TUNNEL_LOGIN_OK},
        LoginCase{"wrong_password", "_DEV_a@g", "pass-b-123", PG_TUNNEL_LOGIN_PASSWORD},
        // An unknown name is refused like a wrong password, so names cannot be probed.
        LoginCase{"unknown_user", "_DEV_zz@g", "pass-a-123", PG_TUNNEL_LOGIN_PASSWORD},
        LoginCase{"user_of_other_group", "_DEV_a@g2", "pass-a-123", PG_TUNNEL_LOGIN_PASSWORD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineLogin, ServiceDownThenUpIsReportedAgain) {
  ReserveServicePort();
  size_t from = EventLog::Get().Size();
  ASSERT_EQ(StartLocal(Config("_DEV_a@g", "pass-a-123")), 0);
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS,
                                      LoginEvent(PG_TUNNEL_LOGIN_NETWORK), from));
  EXPECT_EQ(PeerType(kPeerB), PG_TUNNEL_TYPE_NONE_YET);  // nothing known yet
  StartService();
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginEvent(0), from));
  // The service goes away and comes back: both turns are reported.
  from = EventLog::Get().Size();
  service_->Stop();
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS,
                                      LoginEvent(PG_TUNNEL_LOGIN_NETWORK), from));
  StartService();
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginEvent(0), from));
}

TEST_F(EngineLogin, SecondLoginWithTheSameIdLogsTheFirstOut) {
  StartService();
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123"));
  size_t from = EventLog::Get().Size();
  auto second = StartNode(Config("_DEV_a@g", "pass-a-123"));
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_KICKED, "{}", from));
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS,
                                      LoginEvent(PG_TUNNEL_LOGIN_KICKED), from));
  unsigned status = 0;
  pgTunnelStatusGet(0, &status);
  EXPECT_EQ(status, PG_TUNNEL_STATUS_KICKED);
  // The second node stays logged in: the first does not fight back.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(second->Output().find("event 4"), std::string::npos);
}

TEST_F(EngineLogin, ControlLogsOutAndBackIn) {
  StartService();
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123"));
  size_t from = EventLog::Get().Size();
  ASSERT_EQ(pgTunnelControl(PG_TUNNEL_CTRL_LOGOUT, ""), 0);
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS,
                                      LoginEvent(PG_TUNNEL_LOGIN_LOGGED_OUT), from));
  EXPECT_TRUE(service_->WaitForOutput("logout _DEV_a@g"));
  ASSERT_EQ(pgTunnelControl(PG_TUNNEL_CTRL_LOGIN_NOW, ""), 0);
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginEvent(0), from));
  EXPECT_EQ(pgTunnelControl(99, ""), PG_TUNNEL_ERR_PARAM);
}

TEST_F(EngineLogin, MalformedConfigurationGivesMinus7) {
  const std::string account = "(AccountPass){(User){_DEV_a@g}(Pass){x}}";
  for (const std::string& text :
       {std::string("(Base){"), account, account + "(Base){}}", account + "(Base){(SvrAddr){h:0}}",
        std::string("(AccountPass){(User){nodev}}(Base){}")}) {
    EXPECT_EQ(StartLocal(text), PG_TUNNEL_ERR_CONFIG) << text;
  }
  EXPECT_EQ(pgTunnelStart("no-such-file.cfg", "", 0, nullptr), PG_TUNNEL_ERR_CONFIG);
  PG_TUNNEL_PEER_INFO_S info = {};
  EXPECT_EQ(pgTunnelPeerInfo(kPeerB.c_str(), &info), PG_TUNNEL_ERR_STATUS);
}

// ------------------------------------------------------------------ streams

struct PathCase {
  const char* name;
  bool direct;
};
std::ostream& operator<<(std::ostream& o, const PathCase& c) { return o << c.name; }

class EngineForward : public TunnelTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    StartService();
    far_ = StartNode(Config(kPeerB, "pass-b-123"));
  }
  // Logs this process in and maps a local port to the echo server at the far node.
  uint16_t MapEcho(bool direct) {
    StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123", direct ? "" : "(Direct){0}\n", true));
    unsigned want = direct ? PG_TUNNEL_TYPE_PRIVATE_DIRECT : PG_TUNNEL_TYPE_TCPV4_RELAY;
    EXPECT_TRUE(WaitForType(kPeerB, want)) << PeerType(kPeerB);
    uint16_t port = FreeLoopbackPort();
    char bound[PG_TUNNEL_ADDR_SIZE] = {};
    EXPECT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, Loopback(echo_.port()).c_str(),
                                 Loopback(port).c_str(), bound),
              0);
    EXPECT_EQ(std::string(bound), Loopback(port));
    return port;
  }

  EchoServer echo_;
  std::unique_ptr<ChildProcess> far_;
};

TEST_P(EngineForward, Carries64MiBBothWays) {
  uint16_t port = MapEcho(GetParam().direct);
  std::string data = TestBytes(64 << 20, 1);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(port, data, &received), Sha256(data));
  EXPECT_EQ(received, data.size());
  std::string log = service_->Output();
  EXPECT_NE(log.find(GetParam().direct ? " direct" : " relay"), std::string::npos) << log;
}

TEST_P(EngineForward, Carries200ConcurrentStreams) {
  uint16_t port = MapEcho(GetParam().direct);
  constexpr int kStreams = 200;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < kStreams; ++i) {
    threads.emplace_back([&, i] {
      std::string data = TestBytes(64 * 1024 + i, 100 + i);
      size_t received = 0;
      if (EchoDigest(port, data, &received) == Sha256(data)) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kStreams);
}

// Servers that speak first (SSH, Remote Desktop): their first bytes may arrive with the far
// node's answer to the stream set-up and must not be lost.
TEST_P(EngineForward, TargetThatSpeaksFirstIsHeard) {
  uint16_t target_port = 0;
  int listener = ListenLoopback(&target_port);
  std::thread server([&] {
    for (int i = 0; i < 20; ++i) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      SendAll(c, "SSH-2.0-banner\r\n", 16);
      char buf[64];
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    }
  });
  StartLocalLoggedIn(
      Config("_DEV_a@g", "pass-a-123", GetParam().direct ? "" : "(Direct){0}\n", true));
  unsigned want = GetParam().direct ? PG_TUNNEL_TYPE_PRIVATE_DIRECT : PG_TUNNEL_TYPE_TCPV4_RELAY;
  ASSERT_TRUE(WaitForType(kPeerB, want)) << PeerType(kPeerB);
  uint16_t port = FreeLoopbackPort();
  ASSERT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, Loopback(target_port).c_str(),
                               Loopback(port).c_str(), nullptr),
            0);
  for (int i = 0; i < 20; ++i) {
    int fd = ConnectLoopback(port);
    char banner[16] = {};
    bool heard = fd >= 0 && RecvExactly(fd, banner, sizeof banner);
    if (fd >= 0) close(fd);
    EXPECT_TRUE(heard) << "stream " << i;
    EXPECT_EQ(std::string(banner, 16), "SSH-2.0-banner\r\n") << i;
    if (!heard) break;
  }
  shutdown(listener, SHUT_RDWR);
  close(listener);
  server.join();
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineForward,
                         ::testing::Values(PathCase{"relay", false}, PathCase{"direct", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineForward, DeletingAConnectionClosesListenerAndStreams) {
  uint16_t port = MapEcho(false);
  int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "ping", 4));
  char buf[4];
  ASSERT_EQ(recv(fd, buf, 4, MSG_WAITALL), 4);
  EXPECT_EQ(pgTunnelConnectDelete("", kPeerB.c_str(), 0, 0, Loopback(echo_.port()).c_str(),
                                  Loopback(port).c_str()),
            0);
  EXPECT_EQ(ConnectLoopback(port), -1);
  EXPECT_EQ(ReadToEnd(fd), "");  // the open stream was closed too
  close(fd);
  EXPECT_EQ(pgTunnelConnectDelete("", kPeerB.c_str(), 0, 0, Loopback(echo_.port()).c_str(),
                                  Loopback(port).c_str()),
            PG_TUNNEL_ERR_NO_EXIST);
}

TEST_F(EngineForward, DirectPortOpensNothingWithoutATicket) {
  MapEcho(true);
  PG_TUNNEL_PEER_INFO_S info = {};
  ASSERT_EQ(pgTunnelPeerInfo(kPeerB.c_str(), &info), 0);
  std::string addr = info.szRemoteTunnelAddr;
  ASSERT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;
  uint16_t tunnel_port = static_cast<uint16_t>(std::stoi(addr.substr(10)));
  for (const std::string& first :
       {engine::Encode(engine::Message(engine::MsgType::kAttach)
                           .Set(engine::Field::kTicket, std::string(32, '0'))),
        engine::Encode(engine::Message(engine::MsgType::kIncoming)
                           .Set(engine::Field::kTarget, Loopback(echo_.port()))),
        std::string("GET / HTTP/1.0\r\n\r\n")}) {
    int fd = ConnectLoopback(tunnel_port);
    ASSERT_GE(fd, 0);
    SendAll(fd, first.data(), first.size());
    SendAll(fd, "payload", 7);
    EXPECT_EQ(ReadToEnd(fd), "");
    close(fd);
  }
  EXPECT_EQ(echo_.accepted(), 0);
  EXPECT_TRUE(far_->Running());
}

TEST_F(EngineForward, ListenAddressInUseOrTakenTwiceIsRefused) {
  uint16_t port = MapEcho(false);
  char bound[PG_TUNNEL_ADDR_SIZE] = {};
  EXPECT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, Loopback(echo_.port()).c_str(),
                               Loopback(port).c_str(), bound),
            PG_TUNNEL_ERR_OPENED);
  // Another mapping on the same local address: the address is in use.
  EXPECT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 1, 0, Loopback(echo_.port()).c_str(),
                               Loopback(port).c_str(), bound),
            PG_TUNNEL_ERR_EXIST);
  EXPECT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, Loopback(echo_.port()).c_str(),
                               "not-an-address", bound),
            PG_TUNNEL_ERR_PARAM);
}

TEST_F(EngineForward, PeerGoingOfflineHasNoRoute) {
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123", "", true));
  EXPECT_TRUE(WaitUntil([&] { return PeerType(kPeerB) != PG_TUNNEL_TYPE_NO_ROUTE; }));
  far_->Stop();
  EXPECT_TRUE(WaitForType(kPeerB, PG_TUNNEL_TYPE_NO_ROUTE));
  far_ = StartNode(Config(kPeerB, "pass-b-123"));
  EXPECT_TRUE(WaitUntil([&] { return PeerType(kPeerB) != PG_TUNNEL_TYPE_NO_ROUTE; }));
}

// ------------------------------------------------------------------ access

// A stream that must not open: the local connection closes without a byte.
void ExpectRefused(uint16_t port) {
  int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  SendAll(fd, "x", 1);
  EXPECT_EQ(ReadToEnd(fd), "");
  close(fd);
}

TEST_F(TunnelTest, PeersOfAnotherGroupAreUnreachable) {
  StartService();
  EchoServer echo;
  auto other = StartNode(Config("_DEV_c@g2", "pass-c-123"));
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123", "", true));
  EXPECT_EQ(PeerType("_DEV_c@g2"), PG_TUNNEL_TYPE_NO_ROUTE);
  uint16_t port = FreeLoopbackPort();
  ASSERT_EQ(pgTunnelConnectAdd("", "_DEV_c@g2", 0, 0, Loopback(echo.port()).c_str(),
                               Loopback(port).c_str(), nullptr),
            0);
  ExpectRefused(port);
  EXPECT_EQ(echo.accepted(), 0);
  EXPECT_EQ(service_->Output().find("stream "), std::string::npos);
}

struct AccessCase {
  const char* name;
  bool client_only;
  const char* target_host;  // at the far node
  const char* allow;        // its (AllowTarget)
  bool opens;
  const char* ports = nullptr;  // its (AllowPort), "echo" standing for the echo server's port
};
std::ostream& operator<<(std::ostream& o, const AccessCase& c) { return o << c.name; }

class EngineAccess : public TunnelTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(EngineAccess, InboundStreamsFollowTheFarNodesConfiguration) {
  const AccessCase& c = GetParam();
  StartService();
  EchoServer echo;
  std::string extra = std::string("(AllowTarget){") + c.allow + "}\n";
  if (c.ports) {
    std::string ports = c.ports;
    size_t at = ports.find("echo");
    if (at != std::string::npos) ports.replace(at, 4, std::to_string(echo.port()));
    extra += "(AllowPort){" + ports + "}\n";
  }
  auto far = StartNode(Config(kPeerB, "pass-b-123", extra, c.client_only));
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123", "(Direct){0}\n", true));
  ASSERT_TRUE(WaitForType(kPeerB, PG_TUNNEL_TYPE_TCPV4_RELAY));
  uint16_t port = FreeLoopbackPort();
  std::string target = std::string(c.target_host) + ":" + std::to_string(echo.port());
  ASSERT_EQ(
      pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, target.c_str(), Loopback(port).c_str(), nullptr),
      0);
  if (c.opens) {
    std::string data = TestBytes(1000, 7);
    size_t received = 0;
    EXPECT_EQ(EchoDigest(port, data, &received), Sha256(data));
  } else {
    ExpectRefused(port);
    EXPECT_EQ(echo.accepted(), 0);
  }
}

// A host that moves its Remote Desktop port rewrites (AllowPort); the running engine follows the
// file, so its clients reach the new port without the host logging in again.
TEST_F(TunnelTest, HostTakesUpChangedAllowedPortsWithoutANewLogin) {
  StartService();
  EchoServer echo;
  const std::string before = Config(kPeerB, "pass-b-123", "(Direct){0}\n(AllowPort){3389}\n");
  StartLocalLoggedIn(before);
  uint16_t local = FreeLoopbackPort();
  auto client = StartNode(Config("_DEV_a@g", "pass-a-123", "(Direct){0}\n", true),
                          {"--forward", kPeerB, Loopback(echo.port()), Loopback(local)});
  ASSERT_TRUE(client->WaitForOutput(": 0 ")) << client->Output();
  ExpectRefused(local);
  WriteFile(std::string(getenv("ZELT_PROGRAM_DIR")) + "/zeltClientTunnel.cfg",
            Config(kPeerB, "pass-b-123",
                   "(Direct){0}\n(AllowPort){3389," + std::to_string(echo.port()) + "}\n"));
  std::string data = TestBytes(1000, 9);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(local, data, &received), Sha256(data));
  EXPECT_EQ(received, data.size());
}

// 0.0.0.0 reaches this machine but is not a loopback address, so it stands for "elsewhere"
// without any packet leaving the host.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineAccess,
    ::testing::Values(AccessCase{"loopback_target", false, "127.0.0.1", "", true},
                      AccessCase{"client_only_refuses", true, "127.0.0.1", "", false},
                      AccessCase{"other_target_refused", false, "0.0.0.0", "", false},
                      AccessCase{"other_target_listed", false, "0.0.0.0", "0.0.0.0", true},
                      AccessCase{"port_listed", false, "127.0.0.1", "", true, "3389,echo"},
                      AccessCase{"port_not_listed", false, "127.0.0.1", "", false, "3389,22"},
                      AccessCase{"port_rule_holds_for_listed_hosts", false, "0.0.0.0", "0.0.0.0",
                                 false, "3389"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelt::test

namespace zelt::test {
namespace {

// A one-connection-at-a-time HTTP proxy that allows CONNECT with the expected credentials.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::string expected_auth) : auth_(std::move(expected_auth)) {
    fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    for (auto& t : workers_) t.join();
    for (int fd : open_) close(fd);
  }
  uint16_t port() const { return port_; }
  int tunnels() const { return tunnels_; }
  int refused() const { return refused_; }

 private:
  void Loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    timeval tv{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096 &&
           recv(c, &ch, 1, 0) == 1) {
      head.push_back(ch);
    }
    int port = 0;
    if (sscanf(head.c_str(), "CONNECT 127.0.0.1:%d HTTP/1.1", &port) != 1 ||
        head.find("Proxy-Authorization: Basic " + auth_ + "\r\n") == std::string::npos) {
      ++refused_;
      SendAll(c, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 47);
      close(c);
      return;
    }
    int up = ConnectLoopback(static_cast<uint16_t>(port));
    if (up < 0) {
      close(c);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) {
        close(up);
        close(c);
        return;
      }
      open_.push_back(c);
      open_.push_back(up);
    }
    ++tunnels_;
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    SendAll(c, ok, sizeof ok - 1);
    timeval none{0, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    setsockopt(up, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    std::thread back([c, up] {
      char buf[65536];
      ssize_t r;
      while ((r = recv(up, buf, sizeof buf, 0)) > 0 && SendAll(c, buf, static_cast<size_t>(r))) {
      }
      shutdown(c, SHUT_WR);
    });
    char buf[65536];
    ssize_t r;
    while ((r = recv(c, buf, sizeof buf, 0)) > 0 && SendAll(up, buf, static_cast<size_t>(r))) {
    }
    shutdown(up, SHUT_WR);
    back.join();
  }

  std::string auth_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> tunnels_{0}, refused_{0};
  std::mutex mutex_;
  std::vector<int> open_;  // guarded by mutex_; shut down when the proxy goes
  std::thread thread_;
  std::vector<std::thread> workers_;
};

TEST_F(TunnelTest, ServiceIsReachedThroughAnHttpProxyAndLogsGoHome) {
  StartService();
  EchoServer echo;
  auto far = StartNode(Config(kPeerB, "pass-b-123"));
  ConnectProxy proxy("cHU6cHA=");  // "pu:pp"
  std::string home = MakeTempDir("home");
  std::string config = Config("_DEV_a@g", "pass-a-123", "(Direct){0}\n", true) +
                       "(Proxy){(Addr){127.0.0.1:" + std::to_string(proxy.port()) +
                       "}(User){pu}(Pass){pp}}\n(Home){" + home + "}";
  StartLocalLoggedIn(config);
  ASSERT_TRUE(WaitForType(kPeerB, PG_TUNNEL_TYPE_TCPV4_RELAY));
  uint16_t port = FreeLoopbackPort();
  ASSERT_EQ(pgTunnelConnectAdd("", kPeerB.c_str(), 0, 0, Loopback(echo.port()).c_str(),
                               Loopback(port).c_str(), nullptr),
            0);
  std::string data = TestBytes(100000, 3);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(port, data, &received), Sha256(data));
  EXPECT_EQ(proxy.tunnels(), 2);  // the service link and the relayed stream
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(home + "/zelt_engine.log").find("logged in as _DEV_a@g") != std::string::npos;
  }));
  EXPECT_EQ(ReadFile(home + "/zelt_engine.log").find("pass-a-123"), std::string::npos);
}

TEST_F(TunnelTest, ProxyRefusingTheCredentialsIsANetworkError) {
  StartService();
  ConnectProxy proxy("d3Jvbmc=");
  size_t from = EventLog::Get().Size();
  ASSERT_EQ(StartLocal(Config("_DEV_a@g", "pass-a-123") + "(Proxy){(Addr){127.0.0.1:" +
                       std::to_string(proxy.port()) + "}(User){pu}(Pass){pp}}"),
            0);
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS,
                                      LoginEvent(PG_TUNNEL_LOGIN_NETWORK), from));
  EXPECT_GE(proxy.refused(), 1);
}

}  // namespace
}  // namespace zelt::test
