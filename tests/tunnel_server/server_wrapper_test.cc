// The tunnel wrapper of the server library: its own file name, no switch rewrite, its message
// numbers, its SettingPeerForward; and the server as tunnel host, logged in through the wrapper
// from the shipped file, reached by a far client node.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tunnel_fixture.h"
#include "tests/tunnel/wrapper_fixture.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;
using zelt::tunnel_lib::OnEngineEvent;

TEST(ServerMessages, HaveTheServerNumbers) {
  EXPECT_EQ(WM_TUNNEL_ERRCODE, 2027u);
  EXPECT_EQ(WM_TUNNEL_NOTIFY, 2028u);
  EXPECT_EQ(WM_PEER_FORWARD_RESULT, 2030u);
  EXPECT_STREQ(zelt::common::kEngineConfigFileName, "zeltServerTunnel.cfg");
}

TEST_F(WrapperTest, ServerFileIsRewrittenWithoutSwitches) {
  SetSetting(L"AsServer", L"on");
  SetSetting(L"PeerForward", L"on");
  const std::string base =
      "(Base){\n\t(SvrAddr){127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "}\n}\n";
  const std::string rest = "(ClientOnly){1}\n(ForwardSpeed){0}\n";
  WriteFile(ConfigPath(), "(Old){x}\n" + base + rest);
  InitP2P(L"grp", L"host", L"pw");
  // LF line ends and both switches stay as they were: the server has no switch rewrite.
  EXPECT_EQ(ReadFile(ConfigPath()), "(Old){x}\n" + ExpectedAccountBlock("_DEV_host@grp", "pw") +
                                        base + rest + ExpectedHomeEntry());
  EXPECT_EQ(ConfigPerms(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(zelt::platform::ProgramDir() + "/tmp_zeltClientTunnel.cfg"));
  EXPECT_FALSE(fs::exists(zelt::platform::ProgramDir() + "/zeltClientTunnel.cfg"));
}

TEST_F(WrapperTest, ServerReportsFileProblemsAs2027) {
  WriteFile(zelt::platform::ProgramDir() + "/zeltClientTunnel.cfg", "(Base){}\n");
  InitP2P(L"grp", L"host", L"pw");  // the client's file does not count
  EXPECT_EQ(ErrCodes(), std::vector<int>{-101});
  EXPECT_EQ(result_window_.Count(2033), 0u);
}

TEST_F(WrapperTest, ServerEventsUseTheServerNumbers) {
  InitP2P(L"grp", L"host", L"pw");  // captures the result window
  OnEngineEvent(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginStatusText(0).c_str());
  OnEngineEvent(PG_TUNNEL_EVENT_KICKED, "");
  EXPECT_EQ(ErrCodes(), (std::vector<int>{-101, 0}));
  EXPECT_EQ(main_window_.Count(2028), 1u);
  EXPECT_EQ(result_window_.Count(2033), 0u);
  EXPECT_EQ(main_window_.Count(2034), 0u);
}

TEST(ServerPeerForward, AlwaysAnswersZero) {
  RecordingWindow window;
  User session;
  session.SettingPeerForward(window.hwnd());
  RecordingWindow::Record record;
  ASSERT_TRUE(window.WaitFor(WM_PEER_FORWARD_RESULT, &record));
  EXPECT_EQ(record.wparam, 0u);
  EXPECT_EQ(record.lparam, 0);
}

class TunnelHost : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    ResetWrapperState();
  }
  void TearDown() override {
    tunnel_.reset();
    TunnelTest::TearDown();
  }

  RecordingWindow window_;
  User session_;
  std::unique_ptr<BrookNestTunnel> tunnel_;
  EchoServer echo_;
};

// The server logs in from the shipped file; a client node maps a local port to the server's
// echo port and moves data through it.
TEST_F(TunnelHost, ServerIsReachableAfterLogin) {
  StartService();
  std::string text = ReadFile(BinDir() + "/zeltServerTunnel.cfg");
  size_t at = text.find("127.0.0.1:18664");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 15, Loopback(service_port_));
  // The shipped host lets in only the Remote Desktop and scene ports; this host's "Remote
  // Desktop" is the echo server.
  const std::string allow = "(AllowPort){";
  at = text.find(allow + "3389,");
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + allow.size(), std::to_string(echo_.port()) + ",");
  WriteFile(ConfigPath(), text);

  session_.setHwnd(window_.hwnd());
  tunnel_ = std::make_unique<BrookNestTunnel>(&session_);
  tunnel_->initP2P(L"g", L"b", L"pass-b-123", 19000, true);
  RecordingWindow::Record record;
  ASSERT_TRUE(window_.WaitFor(WM_TUNNEL_ERRCODE, &record, std::chrono::seconds(15)));
  ASSERT_EQ(static_cast<int>(record.wparam), 0);

  uint16_t local = FreeLoopbackPort();
  auto node = StartNode(Config("_DEV_a@g", "pass-a-123", "", true),
                        {"--forward", "_DEV_b@g", Loopback(echo_.port()), Loopback(local)});
  ASSERT_TRUE(node->WaitForOutput(": 0 ")) << node->Output();
  const std::string data = TestBytes(256 * 1024, 3);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(local, data, &received), Sha256(data));
  EXPECT_EQ(received, data.size());
}

}  // namespace
}  // namespace zelt::test
