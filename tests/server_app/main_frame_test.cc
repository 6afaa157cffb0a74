// The server's login and main window offscreen, by control name: the login through a real
// zelt-tunneld, the host settings and the user list when the window opens, the Remote Desktop
// port checks and the service switch on the recorded backends, the close and tray behaviour and
// the tray menu in English.
#include "tests/server_app/server_fixture.h"

namespace zelt::test {
namespace {

using MainFrameTest = ServerAppTest;

TEST_F(MainFrameTest, LoginShowsEngineAnswersThenOpensTheMainWindow) {
  StartService();
  CPaintManagerUI& pm = OpenLogin();
  // Both message labels exist; the form's validation goes to "label.err.msg".
  ASSERT_NE(pm.FindControl(L"label.err.msg2"), nullptr);
  Click(pm, L"button.login");
  EXPECT_EQ(TextOf(pm, L"label.err.msg"), L"请输入用户组");
  TypeInto(pm, L"edit.login.group", L"g");
  TypeInto(pm, L"edit.login.username", L"a");
  TypeInto(pm, L"edit.login.password", L"wrong-pass");
  pm.FindControl(L"label.err.msg")->SetText(L"");
  Click(pm, L"button.login");
  EXPECT_FALSE(Shown(pm, L"panel.main.page"));
  ASSERT_TRUE(
      PumpUntil([&] { return !TextOf(pm, L"label.err.msg").empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(TextOf(pm, L"label.err.msg"), L"登录错误（密码错误）");
  EXPECT_TRUE(Shown(pm, L"panel.login.page"));

  TypeInto(pm, L"edit.login.password", L"pass-a-123");
  Click(pm, L"button.login");
  ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(login_->closes.front(), static_cast<WPARAM>(IDOK));
  // The machine is on the tunnel service under its peer name.
  EXPECT_EQ(tunnel_->GetTunnelStatus("pgTunnelSvr0").rfind(L"0|", 0), 0u);

  CPaintManagerUI& main = OpenMain();
  EXPECT_EQ(TextOf(main, L"label.show.groupname"), L"组名：g");
  EXPECT_EQ(TextOf(main, L"label.show.username"), L"用户名：a");
  auto* status = dynamic_cast<CLabelUI*>(main.FindControl(L"label.show.status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetTextColor(), zelt::app::kColorOnline);
  // Another node logging in with this account kicks the machine out.
  ::SendMessageW(main_hwnd_, WM_TUNNEL_NOTIFY, 0, 0);
  EXPECT_EQ(TextOf(main, L"label.show.status"), L"ID冲突，当前账号被踢下线");
  EXPECT_EQ(status->GetTextColor(), zelt::app::kColorOffline);
}

TEST_F(MainFrameTest, OpeningAppliesHostSettingsAndDropsUsersWithoutAccount) {
  SessionAs(L"g", L"a");
  MakeUser(L"g001");
  MakeUser(L"g002");
  session_->CreateUser(L"g009");  // its account is gone from the machine
  MakeUser(L"gadmin", false);     // an account of the machine this system did not make
  CPaintManagerUI& pm = OpenMain();

  EXPECT_EQ(HiveGetDword(kTerminalServerKey, L"fDenyTSConnections"), 0);
  EXPECT_EQ(HiveGetDword(kRdpTcpKey, L"UserAuthentication"), 0);
  // The SSL layer comes after the NLA switch, which sets the layer to 0 first.
  EXPECT_EQ(HiveGetDword(kRdpTcpKey, L"SecurityLayer"), 4);
  EXPECT_EQ(HiveGetDword(kPoliciesSystemKey, L"EnableLUA"), 0);
  EXPECT_EQ(HiveGetDword(kPoliciesSystemKey, L"ConsentPromptBehaviorAdmin"), 0);
  // A hive that had no Remote Desktop service gets the stand-in, stopped.
  EXPECT_EQ(GetRDPStatus(), 1);

  EXPECT_EQ(RowNames(UserList(pm)), (std::vector<std::wstring>{L"g001", L"g002"}));
  EXPECT_EQ(session_->GetUsersFromDB(), (std::vector<std::wstring>{L"g001", L"g002"}));
  EXPECT_EQ(TextOf(pm, L"item.select.count"), L"用户总数 2，已选中 0");
  EXPECT_TRUE(Shown(pm, L"panel.show.users"));
  EXPECT_FALSE(Shown(pm, L"panel.show.users.loading"));
  // Without a login session the state reads "未连接".
  EXPECT_EQ(UserList(pm)->RowAt(0)->GetText(2), L"未连接");
  std::string log = ReadFile(ws2s(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_NE(log.find("=== MainFrame InitWindow ==="), std::string::npos);

  // The header box checks every row, a click in a row's box unchecks it again.
  Click(pm, L"cloud.files.list.header.select");
  EXPECT_EQ(TextOf(pm, L"item.select.count"), L"用户总数 2，已选中 2");
  ClickRowBox(pm, UserList(pm), L"g002", true);
  EXPECT_EQ(TextOf(pm, L"item.select.count"), L"用户总数 2，已选中 1");
  EXPECT_FALSE(
      static_cast<COptionUI*>(pm.FindControl(L"cloud.files.list.header.select"))->IsSelected());
}

TEST_F(MainFrameTest, RemotePortChecksAndChanges) {
  SessionAs(L"g", L"a");
  CPaintManagerUI& pm = OpenMain();
  Click(pm, L"button.mainnav.setting");
  EXPECT_EQ(TextOf(pm, L"edit.remote.port"), L"3389");

  uint16_t busy = 0;
  int listener = ListenLoopback(&busy);
  ASSERT_GE(listener, 0);
  struct Case {
    std::wstring port;
    std::wstring text;
    std::wstring headline;
  } cases[] = {
      {L"1024", L"修改远程端口失败，端口取值必须在1024-65535范围之间", L"错误！"},
      {L"65535", L"修改远程端口失败，端口取值必须在1024-65535范围之间", L"错误！"},
      {L"abc", L"修改远程端口失败，端口取值必须在1024-65535范围之间", L"错误！"},
      {L"3389", L"修改远程端口成功", L"操作成功！"},
      {std::to_wstring(busy), std::to_wstring(busy) + L"端口已被占用", L"错误！"},
  };
  for (const Case& c : cases) {
    modals_.clear();
    pm.FindControl(L"edit.remote.port")->SetText(c.port.c_str());
    Click(pm, L"button.modify.remote.port");
    ASSERT_EQ(modals_.size(), 1u) << ws2s(c.port);
    EXPECT_EQ(modals_[0].text, c.text) << ws2s(c.port);
    EXPECT_EQ(modals_[0].headline, c.headline) << ws2s(c.port);
    EXPECT_EQ(GetRemotePort(), 3389);
  }
  ::close(listener);
  bool already = true;
  EXPECT_EQ(zelt::app::CheckRemotePort(65534, 3389, false, &already), L"");
  EXPECT_FALSE(already);

  // 1025 passes the checks and moves the port in the background.
  if (IsTcpPortInUse(1025)) GTEST_SKIP() << "port 1025 is taken on this machine";
  modals_.clear();
  pm.FindControl(L"edit.remote.port")->SetText(L"1025");
  Click(pm, L"button.modify.remote.port");
  EXPECT_FALSE(pm.FindControl(L"button.modify.remote.port")->IsEnabled());
  EXPECT_EQ(TextOf(pm, L"label.show.loading"), L"正在修改远程端口...");
  ASSERT_TRUE(PumpUntil([&] { return !modals_.empty(); }));
  EXPECT_EQ(modals_[0].text, L"修改远程端口成功");
  EXPECT_EQ(GetRemotePort(), 1025);
  EXPECT_TRUE(pm.FindControl(L"button.modify.remote.port")->IsEnabled());
  EXPECT_FALSE(Shown(pm, L"label.show.loading"));

  modals_.clear();
  Click(pm, L"button.restore.remote.port");
  EXPECT_EQ(TextOf(pm, L"label.show.loading"), L"正在重置远程端口...");
  ASSERT_TRUE(PumpUntil([&] { return !modals_.empty(); }));
  EXPECT_EQ(modals_[0].text, L"重置远程端口成功");
  EXPECT_EQ(GetRemotePort(), 3389);
  EXPECT_EQ(TextOf(pm, L"edit.remote.port"), L"3389");
  // Already at 3389: nothing to do.
  modals_.clear();
  Click(pm, L"button.restore.remote.port");
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, L"重置远程端口成功");
}

TEST_F(MainFrameTest, ServiceSwitchStartsAndStopsTheRemoteDesktopService) {
  DescribeRdpService();
  SessionAs(L"g", L"a");
  CPaintManagerUI& pm = OpenMain();
  Click(pm, L"button.mainnav.setting");
  CControlUI* sw = pm.FindControl(L"button.remote.service.kg");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->GetTag(), 0u);

  Click(pm, L"button.remote.service.kg");
  EXPECT_EQ(TextOf(pm, L"label.show.loading"), L"正在启动远程服务...");
  EXPECT_FALSE(sw->IsEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !modals_.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(modals_.back().text, L"远程服务已启动");
  EXPECT_EQ(sw->GetTag(), 1u);
  EXPECT_EQ(GetRDPStatus(), 4);
  EXPECT_TRUE(sw->IsEnabled());

  // The page shows the state it finds when it is opened again.
  Click(pm, L"button.mainnav.users");
  Click(pm, L"button.mainnav.setting");
  EXPECT_EQ(sw->GetTag(), 1u);

  modals_.clear();
  Click(pm, L"button.remote.service.kg");
  EXPECT_EQ(TextOf(pm, L"label.show.loading"), L"正在停止远程服务...");
  ASSERT_TRUE(PumpUntil([&] { return !modals_.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(modals_.back().text, L"远程服务已停止");
  EXPECT_EQ(sw->GetTag(), 0u);
  EXPECT_NE(GetRDPStatus(), 4);
}

TEST_F(MainFrameTest, ServiceThatCannotStartShowsTheFailure) {
  DescribeRdpService(L"/nonexistent/termservice");
  SessionAs(L"g", L"a");
  CPaintManagerUI& pm = OpenMain();
  Click(pm, L"button.mainnav.setting");
  Click(pm, L"button.remote.service.kg");
  ASSERT_TRUE(PumpUntil([&] { return !modals_.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(modals_.back().text, L"启动远程服务失败");
  EXPECT_EQ(modals_.back().headline, L"错误！");
  EXPECT_EQ(pm.FindControl(L"button.remote.service.kg")->GetTag(), 0u);
}

TEST_F(MainFrameTest, CloseHidesLogoutAndRestartStartTheProgramAgain) {
  SessionAs(L"g", L"a");
  CPaintManagerUI& pm = OpenMain();
  Click(pm, L"button.window.close");
  EXPECT_FALSE(main_->IsWindowVisible());
  ::SendMessageW(main_hwnd_, zelt::app::kMsgWakeInstance, 0, 0);
  EXPECT_TRUE(main_->IsWindowVisible());

  Click(pm, L"button.mainnav.setting");
  Click(pm, L"button.open.log.path");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], zelt::app::LogFolder());

  Click(pm, L"button.logout");
  ASSERT_TRUE(PumpUntil([&] { return CWindowWnd::FromHandle(main_hwnd_) == nullptr; }));
  main_hwnd_ = nullptr;
  ASSERT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(restarts_[0], (std::vector<std::string>{"-switch"}));

  CPaintManagerUI& again = OpenMain();
  Click(again, L"button.mainnav.setting");
  Click(again, L"button.restart");
  ASSERT_TRUE(PumpUntil([&] { return CWindowWnd::FromHandle(main_hwnd_) == nullptr; }));
  main_hwnd_ = nullptr;
  ASSERT_EQ(restarts_.size(), 2u);
  EXPECT_EQ(restarts_[1], (std::vector<std::string>{"-auto", "1"}));
}

// The main window opens the shared tray menu: its show-or-hide item in the interface language.
TEST_F(MainFrameTest, TrayMenuWindowItemReadsInTheInterfaceLanguage) {
  SessionAs(L"g", L"a");
  CPaintManagerUI& pm = OpenMain();
  CPaintManagerUI::SetLang(L"en");
  Click(pm, L"btn.main.menu");
  EXPECT_EQ(ActiveMenuText(L"menu.tray.mainwnd"), L"Hide main window");
  Click(pm, L"button.window.close");
  ASSERT_FALSE(main_->IsWindowVisible());
  ::SendMessageW(main_hwnd_, zelt::app::kMsgTrayIcon, 0, WM_RBUTTONUP);
  EXPECT_EQ(ActiveMenuText(L"menu.tray.mainwnd"), L"Show main window");
}

}  // namespace
}  // namespace zelt::test
