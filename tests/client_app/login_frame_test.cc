// The login window offscreen against a real zelt-tunneld: the form's checks, the engine's
// answers as texts, a login that closes the window and keeps the history, the automatic login
// from the history, the check boxes and the password eye, the tray menu's quit and its
// show-or-hide item in both languages, and engine starts that run beside the window.
#include <thread>

#include "tests/client_app/client_fixture.h"

namespace zelt::test {
namespace {

class LoginFrameTest : public ClientAppTest {
 protected:
  void Fill(CPaintManagerUI& pm, const wchar_t* group, const wchar_t* user, const wchar_t* pwd) {
    pm.FindControl(L"edit.login.group")->SetText(group);
    pm.FindControl(L"edit.login.username")->SetText(user);
    pm.FindControl(L"edit.login.password")->SetText(pwd);
  }

  std::vector<LoginModule::History> Histories() {
    LoginModule module(session_.get());
    std::vector<LoginModule::History>* rows = module.GetHistoriesFromDB();
    return rows ? *rows : std::vector<LoginModule::History>{};
  }
};

TEST_F(LoginFrameTest, FormChecksStopBeforeTheEngineStarts) {
  CPaintManagerUI& pm = OpenLogin();
  struct Case {
    const wchar_t *group, *user, *pwd, *text;
  } cases[] = {
      {L"", L"a", L"pass-a-123", L"请输入用户组"},
      {L"g", L"", L"pass-a-123", L"请输入账号"},
      {L"g", L"a", L"", L"请输入密码"},
      {L"g", L"a", L"12345", L"密码长度不低于6位"},
  };
  for (const Case& c : cases) {
    Fill(pm, c.group, c.user, c.pwd);
    Click(pm, L"button.login");
    EXPECT_EQ(TextOf(pm, L"label.tip"), c.text);
    EXPECT_TRUE(Shown(pm, L"label.tip"));
    EXPECT_TRUE(Shown(pm, L"panel.login.page"));
    EXPECT_FALSE(Shown(pm, L"panel.logging.page"));
  }
  // None of them touched the engine or its file.
  EXPECT_EQ(session_->GetUsername(), L"");
  EXPECT_EQ(ReadFile(zelt::platform::ProgramDir() + "/zeltClientTunnel.cfg").find("AccountPass"),
            std::string::npos);
  EXPECT_TRUE(login_->closes.empty());
}

TEST_F(LoginFrameTest, EngineAnswersShowTheirTexts) {
  struct Case {
    const char* what;
    const wchar_t *user, *pwd, *text;
  } cases[] = {
      {"wrong password", L"a", L"wrong-pass", L"登录错误（密码错误）"},
      // The service does not tell an unknown name from a wrong password.
      {"unknown user", L"nobody", L"pass-a-123", L"登录错误（密码错误）"},
  };
  StartService();
  CPaintManagerUI& pm = OpenLogin();
  for (const Case& c : cases) {
    pm.FindControl(L"label.tip")->SetText(L"");
    Fill(pm, L"g", c.user, c.pwd);
    Click(pm, L"button.login");
    // The waiting page said who logs in (the answer may already have replaced it).
    EXPECT_EQ(TextOf(pm, L"label.login.status"), std::wstring(L"正在登录 (") + c.user + L") ...");
    // A late answer to the attempt before may show first; this attempt's answer follows.
    EXPECT_TRUE(
        PumpUntil([&] { return TextOf(pm, L"label.tip") == c.text; }, std::chrono::seconds(30)))
        << c.what << ": " << ws2s(TextOf(pm, L"label.tip"));
    EXPECT_TRUE(Shown(pm, L"panel.login.page")) << c.what;
  }
  EXPECT_TRUE(login_->closes.empty());
}

// A second attempt stops the engine of the first and waits for it; that happens beside the
// window, which meanwhile handles its messages, and the attempt still logs in.
TEST_F(LoginFrameTest, ARetryAfterAWrongPasswordLogsIn) {
  StartService();
  CPaintManagerUI& pm = OpenLogin();
  Fill(pm, L"g", L"a", L"wrong-pass");
  Click(pm, L"button.login");
  ASSERT_TRUE(PumpUntil([&] { return TextOf(pm, L"label.tip") == L"登录错误（密码错误）"; },
                        std::chrono::seconds(30)));
  Fill(pm, L"g", L"a", L"pass-a-123");
  Click(pm, L"button.login");
  EXPECT_TRUE(Shown(pm, L"panel.logging.page"));
  EXPECT_EQ(TextOf(pm, L"label.login.status"), L"正在登录 (a) ...");
  // The window answers a message sent from another thread while the start goes on.
  LRESULT answer = -1;
  std::thread other([&] { answer = ::SendMessageW(login_->GetHWND(), WM_NULL, 0, 0); });
  ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }, std::chrono::seconds(30)));
  other.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(login_->closes.front(), static_cast<WPARAM>(IDOK));
  EXPECT_EQ(session_->GetUsername(), L"a");
}

// The window goes away while an engine start is under way: the start finishes before the
// window's objects go, and nothing waits forever.
TEST_F(LoginFrameTest, AWindowClosedDuringAnEngineStartLeavesNothingRunning) {
  StartService();
  CPaintManagerUI& pm = OpenLogin();
  Fill(pm, L"g", L"a", L"wrong-pass");
  Click(pm, L"button.login");
  ASSERT_TRUE(
      PumpUntil([&] { return !TextOf(pm, L"label.tip").empty(); }, std::chrono::seconds(30)));
  Fill(pm, L"g", L"a", L"pass-a-123");
  Click(pm, L"button.login");
  login_.reset();
  EXPECT_TRUE(PumpUntil([] { return zelt::tunnel_lib::IsLoggedIn(); }, std::chrono::seconds(30)));
}

TEST_F(LoginFrameTest, ATunnelServiceThatIsDownShowsTheNetworkText) {
  CPaintManagerUI& pm = OpenLogin();
  Fill(pm, L"g", L"a", L"pass-a-123");
  Click(pm, L"button.login");
  ASSERT_TRUE(
      PumpUntil([&] { return !TextOf(pm, L"label.tip").empty(); }, std::chrono::seconds(40)));
  EXPECT_EQ(TextOf(pm, L"label.tip"), L"登录错误（网络错误）");
  EXPECT_TRUE(Shown(pm, L"panel.login.page"));
}

TEST_F(LoginFrameTest, ALoginClosesTheWindowAndRemembersTheUser) {
  StartService();
  CPaintManagerUI& pm = OpenLogin();
  Fill(pm, L"g", L"a", L"pass-a-123");
  Click(pm, L"checkbox.auto.login");  // selects remembering too
  EXPECT_TRUE(static_cast<COptionUI*>(pm.FindControl(L"checkbox.remember.password"))->IsSelected());
  Click(pm, L"button.login");
  ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(login_->closes.front(), static_cast<WPARAM>(IDOK));
  EXPECT_TRUE(zelt::tunnel_lib::IsLoggedIn());
  std::vector<LoginModule::History> rows = Histories();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].group, L"g");
  EXPECT_EQ(rows[0].username, L"a");
  EXPECT_EQ(rows[0].kind, 2);
  // The remembered password lives in the encrypted store only, never in the log.
  std::string log = ReadFile(ws2s(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_EQ(log.find("pass-a-123"), std::string::npos);
}

TEST_F(LoginFrameTest, AutomaticLoginFromTheHistory) {
  StartService();
  {
    User user;
    LoginModule module(&user);
    module.GetHistoriesFromDB();  // makes the table, as the window's first start does
    ASSERT_TRUE(module.SaveLoginInfo(L"g", L"a", L"pass-a-123", true, true));
  }
  OpenLogin();
  ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(login_->closes.front(), static_cast<WPARAM>(IDOK));
  EXPECT_EQ(session_->GetGroup(), L"g");
  EXPECT_EQ(session_->GetUsername(), L"a");
  EXPECT_TRUE(zelt::app::Program().auto_login);
}

TEST_F(LoginFrameTest, CheckBoxesFollowEachOtherAndTheEyeShowsThePassword) {
  CPaintManagerUI& pm = OpenLogin();
  auto* remember = static_cast<COptionUI*>(pm.FindControl(L"checkbox.remember.password"));
  auto* automatic = static_cast<COptionUI*>(pm.FindControl(L"checkbox.auto.login"));
  Click(pm, L"checkbox.auto.login");
  EXPECT_TRUE(remember->IsSelected() && automatic->IsSelected());
  Click(pm, L"checkbox.remember.password");
  EXPECT_FALSE(remember->IsSelected() || automatic->IsSelected());

  auto* pwd = static_cast<CEditUI*>(pm.FindControl(L"edit.login.password"));
  EXPECT_TRUE(pwd->IsPasswordMode());
  Click(pm, L"btn.show.pwd");
  EXPECT_FALSE(pwd->IsPasswordMode());
  EXPECT_TRUE(Shown(pm, L"btn.hide.pwd"));
  EXPECT_FALSE(Shown(pm, L"btn.show.pwd"));
  Click(pm, L"btn.hide.pwd");
  EXPECT_TRUE(pwd->IsPasswordMode());

  pm.FindControl(L"edit.login.username")->SetText(L"someone");
  Click(pm, L"btn.clear.username");
  EXPECT_EQ(TextOf(pm, L"edit.login.username"), L"");
}

TEST_F(LoginFrameTest, TrayMenuQuitEndsAndTheMinimiseButtonHides) {
  CPaintManagerUI& pm = OpenLogin();
  Click(pm, L"button.window.min");
  EXPECT_FALSE(login_->IsWindowVisible());
  login_->tray().OnActivated(true);  // a left click on the tray icon
  ASSERT_TRUE(PumpUntil([&] { return login_->IsWindowVisible(); }));

  auto* item = new wchar_t[16];
  std::wcscpy(item, L"menu.tray.quit");
  ::PostMessageW(login_->GetHWND(), zelt::app::kMsgMenuCommand, reinterpret_cast<WPARAM>(item),
                 reinterpret_cast<LPARAM>(pm.GetRoot()));
  ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }));
  EXPECT_EQ(login_->closes.front(), CLOSE_BY_SOFTWARE);
  EXPECT_TRUE(restarts_.empty());
}

// The tray menu's show-or-hide item follows the window and reads in the interface language,
// whether the menu button or the tray icon opens it.
TEST_F(LoginFrameTest, TrayMenuWindowItemReadsInTheInterfaceLanguage) {
  CPaintManagerUI& pm = OpenLogin();
  struct Case {
    const wchar_t* lang;
    const wchar_t* hide;
    const wchar_t* show;
  } cases[] = {
      {L"zh_cn", L"隐藏主界面", L"显示主界面"},
      {L"en", L"Hide main window", L"Show main window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ws2s(c.lang));
    CPaintManagerUI::SetLang(c.lang);
    login_->ShowWindow(true);
    Click(pm, L"button.setting");
    EXPECT_EQ(ActiveMenuText(L"menu.tray.mainwnd"), c.hide);
    Click(pm, L"button.window.min");
    ASSERT_FALSE(login_->IsWindowVisible());
    ::SendMessageW(login_->GetHWND(), zelt::app::kMsgTrayIcon, 0, WM_RBUTTONUP);
    EXPECT_EQ(ActiveMenuText(L"menu.tray.mainwnd"), c.show);
  }
}

}  // namespace
}  // namespace zelt::test
