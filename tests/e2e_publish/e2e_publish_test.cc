// Both libraries in two processes: the server library (zelt-e2e-publish-host) publishes Notepad
// from a shortcut through zelt-cloudd, makes and binds the user's account and logs in to
// zelt-tunneld as the tunnel host; this process, on the client library, logs in as that user,
// fetches the catalogue with the configuration file and the icon, opens the tunnel to the host
// and starts the real Remote Desktop client (FreeRDP under an Xvfb of this test) through it. The
// host's listener on its Remote Desktop port sees the connection with the user's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/text.h"
#include "platform/process.h"
#include "session/user.h"
#include "tests/remoteapp/cloud_service.h"
#include "tests/support/http_fixture.h"
#include "tests/support/session_launch_fixture.h"
#include "tests/support/tunnel_fixture.h"
#include "tests/support/xvfb_display.h"
#include "tests/tunnel/wrapper_fixture.h"
#include "tunnel/tunnel_connections.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

class CrossLibraryTest : public SessionLaunchTest {
 protected:
  void SetUp() override {
    SessionLaunchTest::SetUp();
    AddAccount("g", "srv", "pass-srv-123");
    SetEnv(zelt::tunnel_lib::kProbeWaitTestVariable, "100");
  }

  // The server machine: its own data folder, hive and program folder, the engine file of the
  // server library pointed at this test's tunnel service.
  void StartHost(const std::string& cloud) {
    host_root_ = MakeTempDir("host");
    for (const char* dir : {"appdata", "registry", "program", "tmp"}) {
      fs::create_directories(host_root_ + "/" + dir);
    }
    std::string config = ReadFile(BinDir() + "/zeltServerTunnel.cfg");
    ASSERT_NE(config.find("127.0.0.1:18664"), std::string::npos);
    config.replace(config.find("127.0.0.1:18664"), 15, Loopback(service_port_));
    WriteFile(host_root_ + "/program/zeltServerTunnel.cfg", config);
    host_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(
        host_->Start({BinDir() + "/zelt-e2e-publish-host", cloud, "g", "srv", "pass-srv-123", "a"},
                     {{"ZELT_APPDATA", host_root_ + "/appdata"},
                      {"ZELT_REGISTRY", host_root_ + "/registry"},
                      {"ZELT_PROGRAM_DIR", host_root_ + "/program"},
                      {"ZELT_TMP", host_root_ + "/tmp/"}},
                     ""));
  }

  std::string host_root_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(CrossLibraryTest, PublishedOnTheServerOpenedOnTheClient) {
  XvfbDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  CloudService cloud;
  cloud.Start();
  StartService();

  // 1. The server side publishes, binds and hosts.
  StartHost(cloud.Loopback());
  ASSERT_TRUE(host_->WaitForOutput("READY ", std::chrono::seconds(120))) << host_->Output();
  std::smatch m;
  const std::string ready = host_->Output();
  ASSERT_TRUE(std::regex_search(ready, m, std::regex("READY ([0-9]+) ([0-9]+)"))) << ready;
  const std::wstring rdp_port = s2ws(m[1]);
  const std::int64_t app_id = std::stoll(m[2]);
  const std::string host_data = host_root_ + "/appdata/ZELT-RDS/";
  ASSERT_FALSE(ReadFile(host_data + "Notepad.rdp").empty());

  // 2. The client logs in and fetches the catalogue: the same configuration file and icon.
  std::string config = ReadFile(BinDir() + "/zeltClientTunnel.cfg");
  config.replace(config.find("127.0.0.1:18664"), 15, Loopback(service_port_));
  WriteFile(ConfigPath(), config);
  tunnel_->initP2P(L"g", L"a", L"pass-a-123", 19000, true);
  ASSERT_EQ(static_cast<int>(Wait(WM_TUNNEL_ERRCODE).wparam), 0);
  session_.GetAppListByUser(window_.hwnd(), L"g", L"a", false);
  ASSERT_EQ(static_cast<int>(Wait(WM_APP_LIST_RESULT).wparam), 0);
  Wait(WM_RDP_CONFIG_RESULT);
  ASSERT_EQ(session_.GetAppList().size(), 1u);
  EXPECT_EQ(session_.GetAppList()[0]->app_id, app_id);
  EXPECT_EQ(session_.GetAppList()[0]->app_name, L"Notepad");
  const std::string client_data = session_.app_data_path() + "/ZELT-RDS/";
  const std::string rdp_path = client_data + "Notepad.rdp";
  // The server's bytes whole, then the lines the client adds for its user.
  const std::string server_rdp = ReadFile(host_data + "Notepad.rdp");
  const std::string client_rdp = ReadFile(rdp_path);
  ASSERT_GE(client_rdp.size(), server_rdp.size());
  EXPECT_EQ(client_rdp.substr(0, server_rdp.size()), server_rdp);
  EXPECT_EQ(client_rdp.compare(server_rdp.size(), 13, "username:s:a\n"), 0);
  const std::string icon = ReadFile(client_data + std::to_string(app_id) + ".ico");
  EXPECT_EQ(icon.compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
  EXPECT_EQ(icon, ReadFile(host_data + std::to_string(app_id) + ".ico"));

  // 3. The tunnel to the host's Remote Desktop port, and the real client through it.
  session_.setNowRemotePort(rdp_port);
  session_.setNowPeerID(L"srv");
  session_.setNowOpenAppName(L"Notepad");
  session_.AddTunnel(window_.hwnd(), app_id, L"Notepad", L"srv", rdp_port);
  RecordingWindow::Record added = Wait(WM_ADD_TUNNEL_RESULT);
  ASSERT_EQ(static_cast<int>(added.wparam), 0);
  session_.MonitorRemoteApp(window_.hwnd(), added.text, s2ws(rdp_path), false);
  RecordingWindow::Record started = Wait(WM_REMOTE_APP_STATE);
  ASSERT_EQ(static_cast<int>(started.wparam), 0);

  // 4. The host's listener sees the connection request with the user's name.
  ASSERT_TRUE(host_->WaitForOutput("RDP ", std::chrono::seconds(60))) << host_->Output();
  EXPECT_NE(host_->Output().find("Cookie: mstshash=a\\x0d\\x0a"), std::string::npos)
      << host_->Output();

  // The user closes the application.
  const DWORD client = session_.getNowRemotePID();
  ASSERT_NE(client, 0u);
  ASSERT_TRUE(zelt::platform::KillProcessById(client));
  EXPECT_EQ(static_cast<int>(Wait(WM_REMOTE_APP_STATE, 1).wparam), 1);
  host_->Stop();
}

}  // namespace
}  // namespace zelt::test
