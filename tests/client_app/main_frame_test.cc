// The main window offscreen after a real login: a tunnel switch connects its pairs through the
// engine to a far zelt-node and shows the route, a scene tunnel to an offline server shows its
// text, the applications page reports a cloud service that is down, and the close, logout and
// restart paths, and the import of tunnels from text files.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "client_app/open_files_dialog.h"
#include "tests/client_app/client_fixture.h"
#include "tests/support/http_fixture.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

class MainFrameTest : public ClientAppTest {
 protected:
  void SetUp() override {
    ClientAppTest::SetUp();
    // No cloud service unless a test starts one: the catalogue fails fast on a closed port.
    SetSetting(L"AppCloudHost", L"127.0.0.1:" + std::to_wstring(FreeLoopbackPort()));
    StartService();
    node_ = StartNode(Config("_DEV_b@g", "pass-b-123"));
    // Message boxes (the failed catalogue's among them) answer themselves.
    CWindowWnd::SetModalHook([](CWindowWnd& w) { w.Close(IDOK); });
  }

  // Logged in as g/a with the main window open on the tunnel page.
  CPaintManagerUI& Open() {
    LogInThroughWindow();
    main_ = OpenMain();
    return main_->GetPaintManager();
  }

  std::int64_t AddTunnel(const std::wstring& name, int server_port, int client_port) {
    User user;
    user.SetGroup(L"g");
    user.SetUsername(L"a");
    user.InitDB();
    user.UpdateDB();
    EXPECT_TRUE(user.SaveTunnelInfo(L"g", L"a", name, L"b", L"127.0.0.1",
                                    L"[" + std::to_wstring(server_port) + L"]", L"127.0.0.1",
                                    L"[" + std::to_wstring(client_port) + L"]", 0, 0, 0));
    for (const auto& t : user.GetTunnelList(L"g", L"a"))
      if (t.tunnel_name == name) return t.id;
    return 0;
  }

  bool Listening(int port) {
    int fd = ConnectLoopback(static_cast<uint16_t>(port));
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  void MenuCommand(const wchar_t* item) {
    auto* copy = new wchar_t[std::wcslen(item) + 1];
    std::wcscpy(copy, item);
    ::PostMessageW(main_->GetHWND(), zelt::app::kMsgMenuCommand, reinterpret_cast<WPARAM>(copy),
                   reinterpret_cast<LPARAM>(main_->GetPaintManager().GetRoot()));
  }

  std::unique_ptr<ChildProcess> node_;
  EchoServer echo_;
  zelt::app::MainFrame* main_ = nullptr;  // deletes itself
};

TEST_F(MainFrameTest, TunnelSwitchCarriesAPairThroughTheEngine) {
  int local = FreeLoopbackPort();
  std::int64_t id = AddTunnel(L"echo", echo_.port(), local);
  CPaintManagerUI& pm = Open();
  std::wstring sw = L"button.kg.tunnel." + std::to_wstring(id);
  ASSERT_NE(pm.FindControl(sw.c_str()), nullptr);
  EXPECT_TRUE(Shown(pm, L"panel.show.tunnel"));
  EXPECT_EQ(TextOf(pm, L"label.show.serverid"), L"b");
  EXPECT_EQ(TextOf(pm, L"label.show.client.address.0"), L"127.0.0.1:" + std::to_wstring(local));
  EXPECT_EQ(TextOf(pm, L"label.show.tunnel.status.0"), L"连接状态: 未连接");

  Click(pm, sw);
  EXPECT_EQ(pm.FindControl(sw.c_str())->GetTag(), 1u);
  EXPECT_FALSE(pm.FindControl(L"btn.edit.tunnel")->IsEnabled());
  // The probe names the route the engine found (direct or relayed by the service).
  auto status = [&] { return TextOf(pm, L"label.show.tunnel.status.0"); };
  ASSERT_TRUE(
      PumpUntil([&] { return status() != L"连接状态: 正在连接..."; }, std::chrono::seconds(40)));
  EXPECT_TRUE(status() == L"连接状态: 私网直连" || status() == L"连接状态: TCPv4转发")
      << ws2s(status());
  EXPECT_EQ(static_cast<CLabelUI*>(pm.FindControl(L"label.show.tunnel.status.0"))->GetTextColor(),
            zelt::app::kColorPairOk);
  const std::string data = TestBytes(64 * 1024, 3);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(static_cast<uint16_t>(local), data, &received), Sha256(data));
  EXPECT_EQ(session_->GetTunnelListByStatus(1).size(), 1u);

  Click(pm, sw);
  EXPECT_EQ(pm.FindControl(sw.c_str())->GetTag(), 0u);
  EXPECT_EQ(TextOf(pm, L"label.show.tunnel.status.0"), L"连接状态: 未连接");
  EXPECT_TRUE(PumpUntil([&] { return !Listening(local); }));
  EXPECT_TRUE(session_->GetTunnelListByStatus(1).empty());
}

TEST_F(MainFrameTest, DeletingASwitchedOnTunnelClosesItsPort) {
  int local = FreeLoopbackPort();
  std::int64_t id = AddTunnel(L"echo", echo_.port(), local);
  AddTunnel(L"second", echo_.port(), FreeLoopbackPort());
  CPaintManagerUI& pm = Open();
  Click(pm, L"button.kg.tunnel." + std::to_wstring(id));
  ASSERT_TRUE(PumpUntil([&] { return Listening(local); }));
  Click(pm, L"btn.delete.tunnel");
  EXPECT_TRUE(PumpUntil([&] { return !Listening(local); }));
  EXPECT_EQ(pm.FindControl((L"button.kg.tunnel." + std::to_wstring(id)).c_str()), nullptr);
  EXPECT_EQ(session_->GetTunnelCount(L"g", L"a"), 1);
  EXPECT_EQ(TextOf(pm, L"label.show.serverid"), L"b");  // the remaining row is selected
}

TEST_F(MainFrameTest, ATunnelLeftOnComesUpWithTheWindow) {
  int local = FreeLoopbackPort();
  std::int64_t id = AddTunnel(L"echo", echo_.port(), local);
  {
    User user;
    user.SetGroup(L"g");
    user.SetUsername(L"a");
    ASSERT_TRUE(user.UpdateTunnelStatus(id, 1));
  }
  CPaintManagerUI& pm = Open();
  EXPECT_EQ(pm.FindControl((L"button.kg.tunnel." + std::to_wstring(id)).c_str())->GetTag(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return Listening(local); }));
}

TEST_F(MainFrameTest, ASceneToAnOfflineServerSaysSo) {
  {
    User user;
    user.SetGroup(L"g");
    user.SetUsername(L"a");
    user.InitDB();
    user.UpdateDB();
    ASSERT_TRUE(user.UpdateDefaultTunnelStatus(L"g", L"a", 22, 10022, 1));
    ASSERT_TRUE(user.UpdateDefaultTunnelServerId(L"g", L"a", L"nobody", 22, 10022));
  }
  CPaintManagerUI& pm = Open();
  EXPECT_EQ(pm.FindControl(L"button.ssh.kg")->GetTag(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return Shown(pm, L"label.ssh.err.msg"); }, std::chrono::seconds(40)));
  EXPECT_EQ(TextOf(pm, L"label.ssh.err.msg"), L"[服务端ID:nobody] 服务端已离线！");
  EXPECT_FALSE(Shown(pm, L"panel.show.ssh.info"));

  // Switching it off takes the connection away and stores the state.
  Click(pm, L"button.mainnav.scene");
  Click(pm, L"button.ssh.kg");
  EXPECT_EQ(pm.FindControl(L"button.ssh.kg")->GetTag(), 0u);
  EXPECT_TRUE(Shown(pm, L"panel.show.ssh.info"));
  EXPECT_TRUE(session_->GetDefaultTunnelListByStatus(1).empty());
}

TEST_F(MainFrameTest, ApplicationsPageShowsACloudServiceThatIsDown) {
  CPaintManagerUI& pm = Open();
  CWindowWnd* box = nullptr;
  std::wstring message;
  CWindowWnd::SetModalHook([&](CWindowWnd& w) {
    box = &w;
    message = TextOf(dynamic_cast<WindowImplBase&>(w).GetPaintManager(), L"Text.Msg");
    w.Close(IDOK);
  });
  Click(pm, L"button.mainnav.remote");
  ASSERT_TRUE(PumpUntil([&] { return box != nullptr; }));
  EXPECT_EQ(message, L"获取应用列表失败 [code:-1]");
  EXPECT_TRUE(Shown(pm, L"panel.show.apps.empty"));
  EXPECT_FALSE(Shown(pm, L"panel.show.apps.loading"));
  // The window goes on working.
  Click(pm, L"button.mainnav.tunnel");
  EXPECT_EQ(static_cast<CTabLayoutUI*>(pm.FindControl(L"Tabs"))->GetCurSel(), 0);
}

TEST_F(MainFrameTest, ATunnelServiceThatDropsShowsOfflineAtTheNextCheck) {
  HttpFixture site([](const HttpRequestSeen&) { return MakeReply(200, "ok"); });
  ClearProxyEnvironment();
  SetSetting(L"NetCheckUrl", s2ws(site.Url("/")));
  CPaintManagerUI& pm = Open();
  EXPECT_EQ(static_cast<CLabelUI*>(pm.FindControl(L"label.show.status"))->GetTextColor(),
            zelt::app::kColorOnline);
  service_->Stop();
  // The minute's timer ticks (every 2 seconds here) until the engine has noticed.
  auto offline = [&] {
    return static_cast<CLabelUI*>(pm.FindControl(L"label.show.status"))->GetTextColor() ==
           zelt::app::kColorOffline;
  };
  for (int tick = 0; tick < 15 && !offline(); ++tick) {
    pm.SendNotify(pm.FindControl(L"Tabs"), DUI_MSGTYPE_TIMER, 1000);
    PumpUntil(offline, std::chrono::seconds(2));
  }
  EXPECT_TRUE(offline()) << ws2s(TextOf(pm, L"label.show.status")) << " requests "
                         << site.Requests().size();
  EXPECT_NE(TextOf(pm, L"label.show.status"), L"在线");
}

TEST_F(MainFrameTest, ADamagedStoreStillLetsTheUserIn) {
  fs::create_directories(zelt::platform::AppDataDir() + "/ZELT-RDS");
  WriteFile(zelt::platform::AppDataDir() + "/ZELT-RDS/zelt_client.db", std::string(4096, 'x'));
  CPaintManagerUI& pm = Open();
  EXPECT_TRUE(Shown(pm, L"panel.show.tunnel.empty"));
  EXPECT_FALSE(Shown(pm, L"panel.show.tunnel"));
}

TEST_F(MainFrameTest, CloseHidesMenusEndLogOutAndRestart) {
  struct Case {
    const wchar_t* item;  // a menu command, or null for the restart message of the dialogs
    std::vector<std::string> restart;
  } cases[] = {
      {L"menu.tray.quit", {}},
      {L"menu.tray.logout", {"-switch"}},
      {L"menu.tray.restart", {"-auto", "1"}},
      {nullptr, {"-auto", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item ? ws2s(c.item) : "restart message");
    restarts_.clear();
    if (!main_) Open();
    CPaintManagerUI& pm = main_->GetPaintManager();
    HWND hwnd = main_->GetHWND();
    Click(pm, L"button.window.close");
    EXPECT_FALSE(main_->IsWindowVisible());
    EXPECT_TRUE(IsWindow(hwnd));
    ::PostMessageW(hwnd, zelt::app::kMsgWakeInstance, 0, 0);  // a later start brings it back
    ASSERT_TRUE(PumpUntil([&] { return main_->IsWindowVisible(); }));

    if (c.item)
      MenuCommand(c.item);
    else
      ::PostMessageW(hwnd, zelt::app::kMsgRestartNow, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    main_ = nullptr;
    if (c.restart.empty())
      EXPECT_TRUE(restarts_.empty());
    else
      EXPECT_EQ(restarts_, std::vector<std::vector<std::string>>{c.restart});
    // Only the first case needs a fresh login; the others reuse the logged-in engine.
    session_->setMainHwnd(nullptr);
    main_ = OpenMain();
  }
}

TEST_F(MainFrameTest, ImportAddsTheTunnelsOfTheChosenFiles) {
  AddTunnel(L"taken", echo_.port(), FreeLoopbackPort());
  std::string dir = MakeTempDir("import");
  WriteFile(dir + "/good.txt",
            "# name, server ID, server address, server ports, local address, local ports\n"
            "web,b,127.0.0.1,80 443,127.0.0.1,8080 8443\n"
            "proxy,b,,,127.0.0.1,3128,http,1\n");
  WriteFile(dir + "/bad.txt", "taken,b,127.0.0.1,1,127.0.0.1,2\nbroken\n");
  std::vector<std::wstring> chosen;
  std::vector<std::wstring> asked;
  zelt::app::SetOpenFilesHook([&](const std::wstring& title, const std::wstring& filter) {
    asked = {title, filter};
    return chosen;
  });
  CPaintManagerUI& pm = Open();
  std::vector<std::wstring> messages;
  CWindowWnd::SetModalHook([&](CWindowWnd& w) {
    messages.push_back(TextOf(dynamic_cast<WindowImplBase&>(w).GetPaintManager(), L"Text.Msg"));
    w.Close(IDOK);
  });

  // A cancelled dialog changes nothing and says nothing.
  Click(pm, L"button.import.file");
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"请选择文件", L"Text File(*.txt)"}));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(session_->GetTunnelCount(L"g", L"a"), 1);

  chosen = {s2ws(dir + "/good.txt"), s2ws(dir + "/bad.txt"), s2ws(dir + "/missing.txt")};
  Click(pm, L"button.import.file");
  zelt::app::SetOpenFilesHook(nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            L"已导入映射：2\n未导入：3\nbad.txt:1 已存在同名的应用\nbad.txt:2 导入行的字段数不对\n"
            L"missing.txt 无法读取文件");
  std::map<std::wstring, zelt::store::TunnelInfo> by_name;
  for (const auto& t : session_->GetTunnelList(L"g", L"a")) by_name[t.tunnel_name] = t;
  ASSERT_EQ(by_name.size(), 3u);
  const zelt::store::TunnelInfo& web = by_name[L"web"];
  EXPECT_EQ(web.server_id, L"b");
  EXPECT_EQ(web.server_addr, L"127.0.0.1");
  EXPECT_EQ(web.server_port, L"[80,443]");
  EXPECT_EQ(web.client_port, L"[8080,8443]");
  EXPECT_EQ(web.tunnel_type, 0);
  EXPECT_EQ(web.tunnel_encrypt, 0);
  const zelt::store::TunnelInfo& proxy = by_name[L"proxy"];
  EXPECT_EQ(proxy.server_port, L"[]");
  EXPECT_EQ(proxy.client_port, L"[3128]");
  EXPECT_EQ(proxy.tunnel_type, 1);
  EXPECT_EQ(proxy.tunnel_encrypt, 1);
  // The list shows the new rows at once, switched off.
  for (const wchar_t* name : {L"web", L"proxy"}) {
    CControlUI* sw =
        pm.FindControl((L"button.kg.tunnel." + std::to_wstring(by_name[name].id)).c_str());
    ASSERT_NE(sw, nullptr) << ws2s(name);
    EXPECT_EQ(sw->GetTag(), 0u);
  }
}

}  // namespace
}  // namespace zelt::test
