// Opening a published application end to end: login through the tunnel service, the catalogue
// from a real zelt-cloudd, a tunnel to a far zelt-node, and the real FreeRDP client (xfreerdp)
// under an Xvfb of this test, started by the monitor on the tunnel's local port. A listener
// beside the far node stands in for the server's Remote Desktop port.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "platform/proc_table.h"
#include "platform/process.h"
#include "remoteapp/rdp_config.h"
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

// The configuration file as the server writes it.
const char kServerRdp[] =
    "allow desktop composition:i:1\nallow font smoothing:i:1\n"
    "alternate full address:s:127.0.0.1\nserver port:i:3389\nalternate shell:s:rdpinit.exe\n"
    "devicestoredirect:s:*\nfull address:s:127.0.0.1\ndisableremoteappcapscheck:i:1\n"
    "drivestoredirect:s:*\nprompt for credentials on client:i:1\npromptcredentialonce:i:0\n"
    "redirectcomports:i:1\nredirectdrives:i:1\nremoteapplicationmode:i:1\n"
    "remoteapplicationname:s:Notepad\nremoteapplicationprogram:s:||Notepad\nspan monitors:i:1\n"
    "use multimon:i:1\nscreen mode id:i:1\nwinposstr:s:0,3,0,0,800,600\nconnection type:i:3\n"
    "bitmapcachepersistenable:i:1\n";

// Stands in for the Remote Desktop port: takes one connection, keeps what the client sends
// first (its connection request), and holds the connection until released.
class RdpPortListener {
 public:
  RdpPortListener() {
    fd_ = ListenLoopback(&port_, 4);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{20, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string got;
      char buf[1024];
      // A TPKT header gives the request's length.
      while (got.size() < 4 ||
             got.size() < static_cast<size_t>((static_cast<unsigned char>(got[2]) << 8) |
                                              static_cast<unsigned char>(got[3]))) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = got;
      }
      received_.Open();
      release_.Wait(std::chrono::seconds(60));
      close(c);
    });
  }
  ~RdpPortListener() {
    release_.Open();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  bool WaitForRequest() { return received_.Wait(std::chrono::seconds(60)); }
  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }
  void Release() { release_.Open(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string request_;  // guarded by mutex_
  Gate received_, release_;
  std::thread thread_;
};

class LaunchTest : public SessionLaunchTest {
 protected:
  void SetUp() override {
    SessionLaunchTest::SetUp();
    SetEnv(zelt::tunnel_lib::kProbeWaitTestVariable, "100");
  }
};

TEST_F(LaunchTest, PublishedApplicationOpensInFreeRdpThroughTheTunnel) {
  XvfbDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  CloudService cloud;
  cloud.Start();
  const std::int64_t app_id = cloud.Publish("g", "Notepad", kServerRdp);
  cloud.Bind("g", "Notepad", {"a"});
  RdpPortListener rdp_port;

  // 1. Login through the tunnel service; the far node "b" serves the Remote Desktop port.
  StartService();
  auto node = StartNode(Config("_DEV_b@g", "pass-b-123"));
  std::string config = ReadFile(BinDir() + "/zeltClientTunnel.cfg");
  config.replace(config.find("127.0.0.1:18664"), 15, Loopback(service_port_));
  WriteFile(ConfigPath(), config);
  tunnel_->initP2P(L"g", L"a", L"pass-a-123", 19000, true);
  ASSERT_EQ(static_cast<int>(Wait(WM_TUNNEL_ERRCODE).wparam), 0);

  // 2. The catalogue with its configuration file.
  session_.GetAppListByUser(window_.hwnd(), L"g", L"a", false);
  ASSERT_EQ(static_cast<int>(Wait(WM_APP_LIST_RESULT).wparam), 0);
  Wait(WM_RDP_CONFIG_RESULT);
  ASSERT_EQ(session_.GetAppList().size(), 1u);
  EXPECT_EQ(session_.GetAppList()[0]->app_id, app_id);
  const std::string rdp_path = session_.app_data_path() + "/ZELT-RDS/Notepad.rdp";
  ASSERT_TRUE(fs::exists(rdp_path));

  // 3. The tunnel, as the main window opens it.
  const std::wstring remote_port = std::to_wstring(rdp_port.port());
  session_.setNowRemotePort(remote_port);
  session_.setNowPeerID(L"b");
  session_.setNowOpenAppName(L"Notepad");
  session_.AddTunnel(window_.hwnd(), app_id, L"Notepad", L"b", remote_port);
  RecordingWindow::Record added = Wait(WM_ADD_TUNNEL_RESULT);
  ASSERT_EQ(static_cast<int>(added.wparam), 0);
  const int local_port = session_.getNowClientPort();

  // 4. The real client through the tunnel's local port.
  session_.MonitorRemoteApp(window_.hwnd(), added.text, s2ws(rdp_path), false);
  RecordingWindow::Record started = Wait(WM_REMOTE_APP_STATE);
  ASSERT_EQ(static_cast<int>(started.wparam), 0);
  EXPECT_EQ(started.text, added.text);
  EXPECT_NE(ReadFile(rdp_path).find("\r\nserver port:i:" + std::to_string(local_port) + "\r\n"),
            std::string::npos);
  ASSERT_TRUE(rdp_port.WaitForRequest());
  EXPECT_NE(rdp_port.request().find("Cookie: mstshash=a\r\n"), std::string::npos)
      << rdp_port.request();

  // While it talks to the far end: the real client, and no password in sight.
  const DWORD client = session_.getNowRemotePID();
  zelt::platform::ProcessFacts facts;
  ASSERT_TRUE(zelt::platform::ReadProcessFacts(client, &facts));
  EXPECT_EQ(facts.exe_name, "xfreerdp");
  const std::string cmdline = ReadFile("/proc/" + std::to_string(client) + "/cmdline");
  const std::string environment = ReadFile("/proc/" + std::to_string(client) + "/environ");
  const std::string password = ws2s(CreateRDPPassword(L"g", L"a"));
  ASSERT_FALSE(password.empty());
  EXPECT_NE(cmdline.find(rdp_path), std::string::npos);
  EXPECT_EQ(cmdline.find(password), std::string::npos);
  EXPECT_EQ(environment.find(password), std::string::npos);

  // 5. The user closes the application: the main window ends the client it was told about.
  ASSERT_TRUE(zelt::platform::KillProcessById(client));
  RecordingWindow::Record ended = Wait(WM_REMOTE_APP_STATE, 1);
  EXPECT_EQ(static_cast<int>(ended.wparam), 1);
  EXPECT_EQ(ended.text, added.text);
  EXPECT_EQ(session_.getNowRemotePID(), 0u);
  EXPECT_EQ(tunnel_->ConnectDel("_DEV_b@g", 0, 0, "127.0.0.1:" + ws2s(remote_port),
                                "127.0.0.1:" + std::to_string(local_port)),
            0);
  EXPECT_TRUE(WaitUntil([&] {
    int fd = ConnectLoopback(static_cast<uint16_t>(local_port));
    if (fd >= 0) close(fd);
    return fd < 0;
  }));
}

}  // namespace
}  // namespace zelt::test
