// The client wrapper and the session's tunnel connections against a real zelt-tunneld and a far
// node (zelt-node) that reaches an echo server: login through initP2P from the shipped
// configuration file, AddTunnel to an online and an offline peer, the three route probes.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/text.h"
#include "tests/support/tunnel_fixture.h"
#include "tests/tunnel/wrapper_fixture.h"
#include "tunnel/tunnel_connections.h"

namespace zelt::test {
namespace {

const std::string kServer = "_DEV_b@g";   // the far node, serves the echo port
const std::string kOffline = "_DEV_d@g";  // an account that never logs in

class ConnectionsTest : public TunnelTest {
 protected:
  ConnectionsTest()
      : window_(
            {WM_ADD_TUNNEL_RESULT, WM_CONNTYPE_RESULT, WM_CONNTYPE2_RESULT, WM_CONNTYPE3_RESULT}) {}

  void SetUp() override {
    TunnelTest::SetUp();
    ResetWrapperState();
    AddAccount("g", "d", "pass-d-123");
    SetEnv(zelt::tunnel_lib::kProbeWaitTestVariable, "100");
    session_.setHwnd(window_.hwnd());
    tunnel_ = std::make_unique<BrookNestTunnel>(&session_);
  }

  void TearDown() override {
    tunnel_.reset();
    TunnelTest::TearDown();
  }

  // The shipped file, pointed at this test's service.
  void InstallShippedConfig() {
    std::string text = ReadFile(BinDir() + "/zeltClientTunnel.cfg");
    const std::string shipped = "127.0.0.1:18664";
    size_t at = text.find(shipped);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, shipped.size(), Loopback(service_port_));
    WriteFile(ConfigPath(), text);
  }

  // Service, far node, and this process logged in as _DEV_a@g through the wrapper.
  void LogIn() {
    StartService();
    node_ = StartNode(Config(kServer, "pass-b-123"));
    InstallShippedConfig();
    tunnel_->initP2P(L"g", L"a", L"pass-a-123", 19000, true);
    ASSERT_TRUE(window_.WaitFor(WM_TUNNEL_ERRCODE, nullptr, std::chrono::seconds(15)));
    ASSERT_EQ(ErrCodes(), std::vector<int>{0});
    ASSERT_TRUE(zelt::tunnel_lib::IsLoggedIn());
  }

  std::vector<int> ErrCodes() {
    std::vector<int> codes;
    for (const auto& r : window_.Records()) {
      if (r.message == WM_TUNNEL_ERRCODE) codes.push_back(static_cast<int>(r.wparam));
    }
    return codes;
  }

  RecordingWindow::Record WaitResult(UINT message) {
    RecordingWindow::Record record;
    EXPECT_TRUE(window_.WaitFor(message, &record, std::chrono::seconds(60)));
    return record;
  }

  RecordingWindow window_;
  User session_;
  std::unique_ptr<BrookNestTunnel> tunnel_;
  std::unique_ptr<ChildProcess> node_;
  EchoServer echo_;
};

TEST_F(ConnectionsTest, AppTunnelCarriesDataToThePeersPort) {
  LogIn();
  session_.AddTunnel(window_.hwnd(), 42, L"记事本 app", L"b", std::to_wstring(echo_.port()));
  RecordingWindow::Record result = WaitResult(WM_ADD_TUNNEL_RESULT);
  EXPECT_EQ(static_cast<int>(result.wparam), 0);
  EXPECT_EQ(result.text, L"记事本 app|42");

  int port = session_.getNowClientPort();
  ASSERT_GE(port, 19000);
  ASSERT_LE(port, 19999);
  const std::string data = TestBytes(512 * 1024, 7);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(static_cast<uint16_t>(port), data, &received), Sha256(data));
  EXPECT_EQ(received, data.size());

  // The window removes it with the same arguments.
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(tunnel_->ConnectDel(kServer, 0, 0, Loopback(echo_.port()), listen), 0);
  EXPECT_TRUE(WaitUntil([&] {
    int fd = ConnectLoopback(static_cast<uint16_t>(port));
    if (fd >= 0) close(fd);
    return fd < 0;
  }));
}

TEST_F(ConnectionsTest, SecondInitAfterLoginChangesNothing) {
  LogIn();
  const std::string file = ReadFile(ConfigPath());
  const auto mtime = std::filesystem::last_write_time(ConfigPath());
  tunnel_->initP2P(L"g", L"b", L"another", 19000, false);
  EXPECT_EQ(ReadFile(ConfigPath()), file);
  EXPECT_EQ(std::filesystem::last_write_time(ConfigPath()), mtime);
  EXPECT_EQ(ErrCodes(), std::vector<int>{0});
  EXPECT_EQ(tunnel_->StatusGet(), PG_TUNNEL_STATUS_LOGGED_IN);
  EXPECT_EQ(tunnel_->selfGet(), "_DEV_a@g");
  EXPECT_EQ(session_.GetUsername(), L"b");
  EXPECT_EQ(session_.GetPwd(), L"another");
}

// The login window's retry: a refused login leaves the flag down, and the next attempt (not a
// fresh start) stops the running engine and starts it with the new account.
TEST_F(ConnectionsTest, RetryAfterARefusedLoginRestartsTheEngine) {
  StartService();
  InstallShippedConfig();
  tunnel_->initP2P(L"g", L"a", L"wrong-password", 19000, true);
  ASSERT_TRUE(window_.WaitFor(WM_TUNNEL_ERRCODE, nullptr, std::chrono::seconds(15)));
  EXPECT_EQ(ErrCodes(), std::vector<int>{PG_TUNNEL_LOGIN_PASSWORD});
  EXPECT_FALSE(zelt::tunnel_lib::IsLoggedIn());

  tunnel_->initP2P(L"g", L"a", L"pass-a-123", 19000, false);
  EXPECT_TRUE(WaitUntil([&] { return ErrCodes().size() == 2; }, std::chrono::seconds(15)));
  EXPECT_EQ(ErrCodes(), (std::vector<int>{PG_TUNNEL_LOGIN_PASSWORD, 0}));
  EXPECT_TRUE(zelt::tunnel_lib::IsLoggedIn());
  EXPECT_EQ(tunnel_->StatusGet(), PG_TUNNEL_STATUS_LOGGED_IN);
}

TEST_F(ConnectionsTest, LoginElsewhereWithTheSameIdReachesTheMainWindow) {
  RecordingWindow main_window;
  tunnel_->SetMainHWND(main_window.hwnd());
  LogIn();
  auto twin = StartNode(Config("_DEV_a@g", "pass-a-123"));
  EXPECT_TRUE(main_window.WaitFor(WM_TUNNEL_NOTIFY, nullptr, std::chrono::seconds(15)));
  EXPECT_EQ(window_.Count(WM_TUNNEL_NOTIFY), 0u);
}

TEST_F(ConnectionsTest, EngineQueriesAfterLogin) {
  LogIn();
  EXPECT_EQ(tunnel_->CommentGet(), "ZELT_RDS client for windows");
  EXPECT_EQ(tunnel_->selfGet(), "_DEV_a@g");
  EXPECT_NE(tunnel_->DomainGet(), "");
  ASSERT_TRUE(WaitForType(kServer, PG_TUNNEL_TYPE_PRIVATE_DIRECT) ||
              WaitForType(kServer, PG_TUNNEL_TYPE_TCPV4_RELAY));
  unsigned type = tunnel_->PeerInfoGet(kServer).uType;
  EXPECT_EQ(tunnel_->GetTunnelStatus(kServer), L"0|" + zelt::tunnel_lib::ConnTypeText(type));
  EXPECT_NE(zelt::tunnel_lib::ConnTypeText(type), L"");
  // Offline: the engine answers, with a type outside the table.
  EXPECT_TRUE(WaitUntil([&] { return tunnel_->PeerInfoGet(kOffline).uType != 0; }));
  EXPECT_EQ(tunnel_->GetTunnelStatus(kOffline), L"0|");
}

TEST_F(ConnectionsTest, AppTunnelToAnOfflinePeerReportsNoRoute) {
  LogIn();
  session_.AddTunnel(window_.hwnd(), 5, L"calc", L"d", L"3389");
  RecordingWindow::Record result = WaitResult(WM_ADD_TUNNEL_RESULT);
  int code = static_cast<int>(result.wparam);
  EXPECT_TRUE(code == 2 || code == 1) << code;
  EXPECT_EQ(result.text, L"calc|5");
}

TEST_F(ConnectionsTest, AppTunnelWithoutEngineReportsTheEngineCode) {
  session_.SetGroup(L"g");
  session_.AddTunnel(window_.hwnd(), 9, L"app", L"b", L"3389");
  RecordingWindow::Record result = WaitResult(WM_ADD_TUNNEL_RESULT);
  EXPECT_EQ(static_cast<int>(result.wparam), PG_TUNNEL_ERR_STATUS);
  EXPECT_EQ(result.text, L"app|9");
}

TEST_F(ConnectionsTest, SimultaneousLaunchesGetTheirOwnPorts) {
  LogIn();
  ::testing::internal::CaptureStdout();
  session_.AddTunnel(window_.hwnd(), 1, L"one", L"b", std::to_wstring(echo_.port()));
  session_.AddTunnel(window_.hwnd(), 2, L"two", L"b", std::to_wstring(echo_.port()));
  EXPECT_TRUE(WaitUntil([&] { return window_.Count(WM_ADD_TUNNEL_RESULT) == 2; },
                        std::chrono::seconds(60)));
  std::string out = ::testing::internal::GetCapturedStdout();
  std::set<int> ports;
  std::regex line("The connect's local client addr: 127\\.0\\.0\\.1:(\\d+)\n");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    ports.insert(std::stoi((*it)[1]));
  }
  ASSERT_EQ(ports.size(), 2u) << out;
  for (const auto& r : window_.Records()) {
    if (r.message == WM_ADD_TUNNEL_RESULT) {
      EXPECT_EQ(static_cast<int>(r.wparam), 0);
    }
  }
  for (int port : ports) {
    const std::string data = TestBytes(64 * 1024, static_cast<uint64_t>(port));
    size_t received = 0;
    EXPECT_EQ(EchoDigest(static_cast<uint16_t>(port), data, &received), Sha256(data)) << port;
  }
}

TEST_F(ConnectionsTest, LocalPortsSkipThoseAlreadyTaken) {
  LogIn();
  std::set<int> ports;
  for (int i = 0; i < 40; ++i) {
    int port = 0;
    ASSERT_EQ(zelt::tunnel_lib::ConnectLocalPort(*tunnel_, kServer, Loopback(echo_.port()), &port),
              0);
    EXPECT_GE(port, 19000);
    EXPECT_LE(port, 19999);
    ports.insert(port);
  }
  EXPECT_EQ(ports.size(), 40u);
}

struct ProbeCase {
  const char* name;
  std::string peer;
  bool found;
};
std::ostream& operator<<(std::ostream& o, const ProbeCase& c) { return o << c.name; }

class RouteProbes : public ConnectionsTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(RouteProbes, ReportTheRouteToTheWindow) {
  LogIn();
  const ProbeCase& c = GetParam();
  const std::wstring peer = s2ws(c.peer);
  session_.GetTunnelConnType(window_.hwnd(), 7, peer, L"x", L"y", 3);
  session_.GetTunnelConnType2(window_.hwnd(), peer, L"ssh", L"unused", 2);
  session_.GetTunnelConnType3(window_.hwnd(), 7, peer, L"x", L"y", 13389, 3389, 2);
  RecordingWindow::Record one = WaitResult(WM_CONNTYPE_RESULT);
  RecordingWindow::Record two = WaitResult(WM_CONNTYPE2_RESULT);
  RecordingWindow::Record three = WaitResult(WM_CONNTYPE3_RESULT);
  std::wsmatch m;
  ASSERT_TRUE(std::regex_match(one.text, m, std::wregex(L"7\\|(\\d+)\\|3"))) << one.text;
  unsigned type = static_cast<unsigned>(std::stoul(m[1]));
  EXPECT_EQ(zelt::tunnel_lib::IsRoute(type), c.found) << type;
  if (!c.found) {
    EXPECT_TRUE(type == 0 || type == 0xFFFFu) << type;
  }
  EXPECT_EQ(one.wparam, c.found ? 1u : 0u);
  EXPECT_EQ(two.wparam, c.found ? 1u : 0u);
  EXPECT_EQ(three.wparam, c.found ? 1u : 0u);
  EXPECT_TRUE(std::regex_match(two.text, std::wregex(L"2\\|\\d+\\|ssh\\|" + peer))) << two.text;
  EXPECT_TRUE(std::regex_match(three.text, std::wregex(L"7\\|\\d+\\|2\\|13389\\|3389")))
      << three.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, RouteProbes,
                         ::testing::Values(ProbeCase{"online", kServer, true},
                                           ProbeCase{"offline", kOffline, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeTexts, HaveTheDocumentedShape) {
  using namespace zelt::tunnel_lib;
  EXPECT_EQ(ConnType3ResultText(7, 5, 2, 13389, 3389), L"7|5|2|13389|3389");
  EXPECT_EQ(ConnTypeResultText(-1, 0, 4), L"-1|0|4");
  EXPECT_EQ(ConnType2ResultText(4, 65535, L"mysql", L"_DEV_x@g"), L"4|65535|mysql|_DEV_x@g");
  EXPECT_EQ(AddTunnelText(L"app", 9007199254740993LL), L"app|9007199254740993");
  EXPECT_EQ(AddTunnelResult(0), 1);
  EXPECT_EQ(AddTunnelResult(0xFFFF), 2);
  EXPECT_EQ(AddTunnelResult(12), 0);
}

TEST(ProbeTiming, TestVariableOnlyShortens) {
  using namespace zelt::tunnel_lib;
  struct Case {
    const char* value;
    int wait;
  } cases[] = {{nullptr, 2000}, {"", 2000},   {"100", 100},   {"1", 1},
               {"0", 2000},     {"-5", 2000}, {"5000", 2000}, {"100ms", 2000}};
  for (const Case& c : cases) {
    SetEnv(kProbeWaitTestVariable, c.value);
    EXPECT_EQ(ProbeWaitMs(), c.wait) << (c.value ? c.value : "unset");
    EXPECT_EQ(AddTunnelStartWaitMs(), c.wait) << (c.value ? c.value : "unset");
  }
}

TEST(PeerForward, EchoesTheValue) {
  RecordingWindow window;
  User session;
  session.SettingPeerForward(window.hwnd(), 1);
  RecordingWindow::Record record;
  ASSERT_TRUE(window.WaitFor(WM_PEER_FORWARD_RESULT, &record));
  EXPECT_EQ(record.wparam, 1u);
  EXPECT_EQ(record.lparam, 0);
  EXPECT_EQ(WM_PEER_FORWARD_RESULT, 2028u);
}

}  // namespace
}  // namespace zelt::test
