// The server end to end on the recorded backend: it logs in as a tunnel host with the shipped
// engine file, applies the host settings, moves the Remote Desktop port to 3390 (the fixture
// service then listens there, and a client node reaches it through the tunnel), creates three
// accounts from a batch file and lists them.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/rdp_password.h"
#include "platform/codepage.h"
#include "platform/firewall.h"
#include "platform/local_accounts.h"
#include "platform/paths.h"
#include "server/host_settings.h"
#include "server/local_users.h"
#include "tests/server/host_fixture.h"
#include "tests/support/tunnel_fixture.h"
#include "tests/tunnel/wrapper_fixture.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kMovedPort = 3390;

class ServerHost : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    ResetWrapperState();
    fs::create_directories(zelt::platform::AppDataDir() + "/ZELT-RDS");
    zelt::server::SetServiceStopPauseForTesting(50);
  }
  void TearDown() override {
    tunnel_.reset();
    KillRecordedServices();
    TunnelTest::TearDown();
  }

  RecordingWindow window_;
  User session_;
  std::unique_ptr<BrookNestTunnel> tunnel_;
};

TEST_F(ServerHost, LogsInMovesThePortAndCreatesAccounts) {
  if (IsTcpPortInUse(kMovedPort)) GTEST_SKIP() << "port 3390 is taken on this machine";

  // Log in as the tunnel host from the shipped engine file, pointed at this test's service.
  StartService();
  std::string config = ReadFile(BinDir() + "/zeltServerTunnel.cfg");
  size_t at = config.find("127.0.0.1:18664");
  ASSERT_NE(at, std::string::npos) << config;
  config.replace(at, 15, Loopback(service_port_));
  WriteFile(ConfigPath(), config);
  session_.setHwnd(window_.hwnd());
  session_.SetGroup(L"g");
  session_.SetUsername(L"b");
  tunnel_ = std::make_unique<BrookNestTunnel>(&session_);
  tunnel_->initP2P(L"g", L"b", L"pass-b-123", 19000, true);
  RecordingWindow::Record record;
  ASSERT_TRUE(window_.WaitFor(WM_TUNNEL_ERRCODE, &record, std::chrono::seconds(15)));
  ASSERT_EQ(static_cast<int>(record.wparam), 0);

  // The main window's start: host settings, then the database.
  ASSERT_TRUE(SeedRdpHost(3389));
  ASSERT_TRUE(DescribeService(
      L"TermService", zelt::platform::Utf8ToWide("\"" + TestProgramDir() +
                                                 "/zelt_fixture_rdp_service\" --lifetime 120")));
  fs::create_symlink(BinDir() + "/netsh", zelt::platform::ProgramDir() + "/netsh");
  EXPECT_TRUE(ModifyUAC());
  EXPECT_TRUE(EnableRemote());
  EXPECT_TRUE(ForbidNLA());
  EXPECT_EQ(SetRdpSecurityLayerToSSL(), 1);
  session_.InitDB();
  session_.UpdateDB();

  // 1. The port moves to 3390 and the Remote Desktop service listens there.
  session_.ModifyRDPPort(window_.hwnd(), kMovedPort);
  ASSERT_TRUE(window_.WaitFor(WM_MODIFY_RDP_PORT_RESULT, &record, std::chrono::seconds(60)));
  EXPECT_EQ(record.wparam, 1u);
  EXPECT_EQ(GetRemotePort(), kMovedPort);
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(zelt::platform::SERVICE_RUNNING));
  ASSERT_TRUE(WaitUntil([] { return !FixtureGreeting(kMovedPort).empty(); }));
  EXPECT_EQ(FixtureGreeting(kMovedPort), "ZELT-RDP-FIXTURE 3390\n");
  EXPECT_TRUE(
      WaitUntil([] { return Hive::ValueNames(zelt::platform::kFirewallRulesKey).size() == 1; }));

  // A client of the group reaches the moved port through the tunnel.
  const uint16_t local = FreeLoopbackPort();
  auto node = StartNode(Config("_DEV_a@g", "pass-a-123", "", true),
                        {"--forward", "_DEV_b@g", Loopback(kMovedPort), Loopback(local)});
  ASSERT_TRUE(node->WaitForOutput(": 0 ")) << node->Output();
  EXPECT_EQ(FixtureGreeting(local), "ZELT-RDP-FIXTURE 3390\n");

  // 2. Three accounts from a batch file.
  const std::string batch = MakeTempDir("batch") + "/users.txt";
  WriteFile(batch, "g_alice\ng_bob\ng_carol\n");
  session_.CreateLocalUsers(window_.hwnd(), zelt::platform::Utf8ToWide(batch));
  ASSERT_TRUE(window_.WaitFor(WM_CREATE_LOCAL_USERS_RESULT, &record, std::chrono::seconds(60)));
  EXPECT_EQ(record.wparam, 0u);

  // 3. Listed on the machine and in the database, each with the password a client derives.
  const std::vector<std::wstring> expected{L"g_alice", L"g_bob", L"g_carol"};
  std::vector<std::wstring> listed;
  EXPECT_EQ(ListUsers(nullptr, listed), 0);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(session_.GetUsersFromDB(), expected);
  auto accounts = zelt::platform::MakeRecordedAccounts();
  for (const auto& name : expected) {
    std::wstring password;
    ASSERT_TRUE(zelt::common::DeriveRdpPassword(L"g", name, &password));
    EXPECT_EQ(accounts->CheckPassword(name, password), 0u);
    EXPECT_TRUE(accounts->IsRemoteDesktopMember(name));
  }
}

}  // namespace
}  // namespace zelt::test
