// A real Remote Desktop login through the tunnel, root only. zelt-tunneld, zelt-cloudd and xrdp
// with its session manager (zelt-demo-rdphost) run on loopback ports of this test. The server
// side is a process of its own (zelt-demo-server on the server library, real account backend):
// it creates a Linux account with a random name, its password from the shared rule and this
// test's RdpPasswordPrefix, logs in as the tunnel host and publishes an application whose .rdp
// file names the xrdp port. This process is the client: the client library logs in as that
// user, fetches the catalogue and opens the application (AddTunnel, then MonitorRemoteApp with
// the real xfreerdp under an Xvfb of the test, the password decrypted from the .rdp file on its
// standard input). xrdp's logs must show the PAM login; after the client ends, 2049 with 1
// arrives and the tunnel goes. With another prefix on the client side, PAM refuses the login.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "common/library_constants.h"
#include "common/rdp_password.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/host_command.h"
#include "platform/process.h"
#include "session/cloud.h"
#include "session/user.h"
#include "tests/support/http_fixture.h"
#include "tests/support/session_launch_fixture.h"
#include "tests/support/tunnel_fixture.h"
#include "tests/support/xvfb_display.h"
#include "tests/tunnel/wrapper_fixture.h"
#include "tools/zelt-demo-rdphost/hosts.h"
#include "tools/zelt-demo-rdphost/process_tree.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;
using zelt::platform::RunCommand;

constexpr auto kLimit = std::chrono::seconds(90);

std::string RandomHex(int digits) {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < digits; ++i) out += "0123456789abcdef"[rd() % 16];
  return out;
}

// Whatever happens to the server side and the host, the account (its processes ended by process
// id first) with its home, and the host's group, go.
struct Leftovers {
  std::string user, group;
  ~Leftovers() {
    zelt::platform::CommandResult id = RunCommand({"id", "-u", user});
    if (!user.empty() && id.exit_code == 0) {
      zelt::demo::EndProcessesOfUser(static_cast<uid_t>(std::stoul(id.output)));
      RunCommand({"userdel", "--remove", "--", user});
    }
    if (!group.empty() && RunCommand({"getent", "group", group}).exit_code == 0)
      RunCommand({"groupdel", "--", group});
  }
};

class RealLogin : public SessionLaunchTest {
 protected:
  RecordingWindow::Record Wait(UINT message, size_t index = 0) {
    return SessionLaunchTest::Wait(message, index, kLimit);
  }

  // Opens the application as the main window does, then waits until xrdp's log has `outcome`
  // for the user; ends the RDP client and checks that the application's end removes the
  // tunnel. `round` counts the openings (0, 1).
  void OpenAndClose(const std::string& outcome, size_t round) {
    const std::wstring remote_port = std::to_wstring(rdp_port_);
    session_.setNowRemotePort(remote_port);
    session_.setNowPeerID(L"b");
    session_.setNowOpenAppName(L"ZeltLogin");
    session_.AddTunnel(window_.hwnd(), app_id_, L"ZeltLogin", L"b", remote_port);
    RecordingWindow::Record added = Wait(WM_ADD_TUNNEL_RESULT, round);
    ASSERT_EQ(static_cast<int>(added.wparam), 0);
    const int local_port = session_.getNowClientPort();

    session_.MonitorRemoteApp(window_.hwnd(), added.text, s2ws(rdp_path_), false);
    RecordingWindow::Record started = Wait(WM_REMOTE_APP_STATE, 2 * round);
    ASSERT_EQ(static_cast<int>(started.wparam), 0);
    ASSERT_TRUE(host_.WaitForOutput(outcome, kLimit)) << host_.Output();

    const DWORD client = session_.getNowRemotePID();
    ASSERT_NE(client, 0u);
    ASSERT_TRUE(zelt::platform::KillProcessById(client));
    RecordingWindow::Record ended = Wait(WM_REMOTE_APP_STATE, 2 * round + 1);
    EXPECT_EQ(static_cast<int>(ended.wparam), 1);
    EXPECT_EQ(ended.text, added.text);
    EXPECT_EQ(tunnel_->ConnectDel("_DEV_b@g", 0, 0, Loopback(static_cast<uint16_t>(rdp_port_)),
                                  Loopback(static_cast<uint16_t>(local_port))),
              0);
    EXPECT_TRUE(WaitUntil([&] {
      int fd = ConnectLoopback(static_cast<uint16_t>(local_port));
      if (fd >= 0) close(fd);
      return fd < 0;
    }));
  }

  // Fetches the catalogue and waits for the .rdp file made for this user.
  void FetchCatalogue(size_t round) {
    session_.GetAppListByUser(window_.hwnd(), L"g", s2ws(user_), false);
    ASSERT_EQ(static_cast<int>(Wait(WM_APP_LIST_RESULT, round).wparam), 0);
    Wait(WM_RDP_CONFIG_RESULT, round);
    ASSERT_EQ(session_.GetAppList().size(), 1u);
    app_id_ = session_.GetAppList()[0]->app_id;
    rdp_path_ = session_.app_data_path() + "/ZELT-RDS/ZeltLogin.rdp";
    ASSERT_TRUE(fs::exists(rdp_path_));
  }

  // Stopped in reverse order: the host (with the login sessions) before the server side, which
  // removes the account; what is left after both goes last.
  Leftovers leftovers_;
  ChildProcess cloud_, server_, host_;
  std::string user_, rdp_path_;
  int rdp_port_ = 0;
  std::int64_t app_id_ = 0;
};

TEST_F(RealLogin, LogsInThroughTheTunnelAndRefusesAnotherPrefix) {
  if (geteuid() != 0) GTEST_SKIP() << "a real login needs root (accounts, xrdp)";
  if (std::string why = zelt::demo::XrdpHost::Unavailable(); !why.empty()) GTEST_SKIP() << why;

  user_ = "zt" + RandomHex(8);
  const std::string group = "ztg" + RandomHex(8);
  ASSERT_NE(RunCommand({"getent", "passwd", user_}).exit_code, 0) << user_ << " exists already";
  ASSERT_NE(RunCommand({"getent", "group", group}).exit_code, 0) << group << " exists already";
  leftovers_ = {user_, group};
  const std::string prefix = "Zt" + RandomHex(2) + "!";

  // Services and the Remote Desktop host.
  AddAccount("g", user_, "pass-u-123");
  StartService();
  const uint16_t cloud_port = FreeLoopbackPort();
  ASSERT_TRUE(cloud_.Start({Bin("zelt-cloudd"), "--insecure-no-auth", "--listen",
                            Loopback(cloud_port), "--data", MakeTempDir("cloudd")}));
  ASSERT_TRUE(cloud_.WaitForOutput("listening on")) << cloud_.Output();
  const std::string host_dir = MakeTempDir("rdp-host");
  ASSERT_TRUE(host_.Start(
      {Bin("zelt-demo-rdphost"), "--dir", host_dir, "--group", group, "--lifetime", "300"}));
  ASSERT_TRUE(host_.WaitForOutput("xrdp ready on 127.0.0.1:", kLimit)) << host_.Output();
  const std::string ready = host_.Output();
  rdp_port_ = std::atoi(ready.c_str() + ready.find("127.0.0.1:") + 10);

  // The server side, as its own process with its own places.
  const std::string server_dir = MakeTempDir("server");
  for (const char* sub : {"/appdata/ZELT-RDS", "/tmp", "/program", "/registry"})
    fs::create_directories(server_dir + sub);
  WriteFile(server_dir + "/appdata/ZELT-RDS/config.ini",
            "[Settings]\nAppCloudHost=" + Loopback(cloud_port) + "\nRdpHostBackend=system\n" +
                "XrdpIniPath=" + host_dir + "/xrdp.ini\nAccountBackend=system\n" +
                "RemoteDesktopGroup=" + group + "\nRdpPasswordPrefix=" + prefix + "\n");
  std::string engine = ReadFile(Bin("zeltServerTunnel.cfg"));
  engine.replace(engine.find("127.0.0.1:18664"), 15, Loopback(service_port_));
  WriteFile(server_dir + "/program/zeltServerTunnel.cfg", engine);
  ASSERT_TRUE(server_.Start({Bin("zelt-demo-server"), "--group", "g", "--host", "b", "--user",
                             user_, "--app", "ZeltLogin", "--work", server_dir + "/apps"},
                            {{"ZELT_APPDATA", server_dir + "/appdata"},
                             {"ZELT_TMP", server_dir + "/tmp/"},
                             {"ZELT_PROGRAM_DIR", server_dir + "/program"},
                             {"ZELT_REGISTRY", server_dir + "/registry"}},
                            "pass-b-123\n"));
  ASSERT_TRUE(server_.WaitForOutput("server: ready", kLimit)) << server_.Output();
  EXPECT_NE(server_.Output().find("Remote Desktop port " + std::to_string(rdp_port_)),
            std::string::npos)
      << server_.Output();
  ASSERT_EQ(RunCommand({"getent", "passwd", user_}).exit_code, 0);

  // The client: this process, with the same prefix.
  XvfbDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kAppHostKey,
                  s2ws(Loopback(cloud_port)).c_str());
  SetVantorConfig(zelt::common::kSettingsSection, zelt::common::kRdpPasswordPrefixKey,
                  s2ws(prefix).c_str());
  std::string config = ReadFile(Bin("zeltClientTunnel.cfg"));
  config.replace(config.find("127.0.0.1:18664"), 15, Loopback(service_port_));
  WriteFile(ConfigPath(), config);
  tunnel_->initP2P(L"g", s2ws(user_), L"pass-u-123", 19000, true);
  ASSERT_EQ(static_cast<int>(Wait(WM_TUNNEL_ERRCODE).wparam), 0);
  session_.SetGroup(L"g");
  session_.SetUsername(s2ws(user_));
  FetchCatalogue(0);
  EXPECT_NE(ReadFile(rdp_path_).find("server port:i:" + std::to_string(rdp_port_) + "\n"),
            std::string::npos)
      << ReadFile(rdp_path_);

  OpenAndClose("rdp-host: xrdp: login successful for user " + user_ + " ", 0);
  EXPECT_NE(ReadFile(host_dir + "/xrdp.log").find("login successful for user " + user_ + " "),
            std::string::npos);
  EXPECT_NE(ReadFile(host_dir + "/sesman.log").find("(access granted): username " + user_ + ","),
            std::string::npos);

  // Another prefix on the client side: the same path, refused by PAM.
  SetVantorConfig(zelt::common::kSettingsSection, zelt::common::kRdpPasswordPrefixKey, L"Wrong");
  fs::remove(rdp_path_);
  FetchCatalogue(1);
  OpenAndClose("rdp-host: xrdp-sesman: pam_authenticate failed", 1);
  const std::string sesman = ReadFile(host_dir + "/sesman.log");
  EXPECT_NE(sesman.find("AUTHFAIL: user=" + user_ + " "), std::string::npos) << sesman;
  const std::string xrdp = ReadFile(host_dir + "/xrdp.log");
  const size_t failed = xrdp.find("login failed for user " + user_);
  EXPECT_NE(failed, std::string::npos) << xrdp;
  EXPECT_EQ(xrdp.find("login successful", failed), std::string::npos) << xrdp;

  // The server side removes the account when it stops.
  host_.Stop();
  EXPECT_EQ(server_.Stop(), 0);
  EXPECT_TRUE(server_.WaitForOutput("server: account " + user_ + " removed")) << server_.Output();
  EXPECT_NE(RunCommand({"getent", "passwd", user_}).exit_code, 0);
}

}  // namespace
}  // namespace zelt::test
