// Fixture of the client program's tests: the real zelt-tunneld (accounts g/a, g/b, g2/c) of the
// tunnel tests, optionally a zelt-cloudd on a loopback port and far nodes, the client's windows
// offscreen on this thread with the built skins, and helpers that pump the GUI loop with a
// bound, click controls as a user would and read them by name. Seams: the program's own
// restarts and "open folder" are recorded instead of run; the language is "zh_cn".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client_app/main_frame.h"
#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_main.h"
#include "client_app/shared/program_messages.h"
#include "client_app/shared/ui_support.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "session/login_module.h"
#include "session/user.h"
#include "tests/support/child_process.h"
#include "tests/support/tunnel_fixture.h"
#include "tunnel/brook_nest_tunnel.h"
#include "tunnel/tunnel_connections.h"

namespace zelt::test {

using namespace DuiLib;

// Runs the GUI loop (window messages included) until `done` or the time-out.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return WaitUntil(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
      },
      timeout);
}

inline void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline void SetSetting(const wchar_t* key, const std::wstring& value) {
  SetVantorConfig(zelt::common::kSettingsSection, key, value.c_str());
}

// Types text into an edit key by key, as a user would (so "textchanged" follows).
inline void TypeInto(CEditUI* edit, const std::wstring& text) {
  ASSERT_NE(edit, nullptr);
  QLineEdit* line = edit->GetLineEdit();
  line->setFocus();
  for (wchar_t c : text) {
    QString s = QString::fromWCharArray(&c, 1);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
    QApplication::sendEvent(line, &press);
  }
  Pump(2);
}

inline std::wstring TextOf(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  return c ? std::wstring(c->GetText()) : L"<missing " + std::wstring(name) + L">";
}

inline bool Shown(CPaintManagerUI& pm, const std::wstring& name) {
  CControlUI* c = pm.FindControl(name.c_str());
  return c && c->IsVisible();
}

// A click on the control's widget, as the mouse would give it.
inline void Click(CPaintManagerUI& pm, const std::wstring& name) {
  CControlUI* c = pm.FindControl(name.c_str());
  ASSERT_NE(c, nullptr) << "no control " << ws2s(name);
  pm.UpdateLayout();
  Pump(1);
  ASSERT_TRUE(SimulateClick(c)) << ws2s(name);
  Pump(2);
}

// The login window with the close code recorded.
class TestLoginFrame : public zelt::app::LoginFrame {
 public:
  using LoginFrame::LoginFrame;
  std::vector<WPARAM> closes;

 protected:
  LRESULT OnClose(UINT m, WPARAM w, LPARAM l, BOOL& handled) override {
    closes.push_back(w);
    return LoginFrame::OnClose(m, w, l, handled);
  }
};

class ClientAppTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string runtime = MakeTempDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    SetEnv("XDG_RUNTIME_DIR", runtime.c_str());
    home_ = MakeTempDir("home");
    SetEnv("HOME", home_.c_str());
    SetEnv("XDG_CONFIG_HOME", nullptr);
    SetEnv(zelt::tunnel_lib::kProbeWaitTestVariable, "100");
    SetSetting(L"Language", L"zh_cn");
    // Nothing leaves the machine: the minute's network check asks a closed local port.
    SetSetting(L"NetCheckUrl", L"http://127.0.0.1:" + std::to_wstring(FreeLoopbackPort()) + L"/");
    static bool registered = false;
    if (!registered) {
      zelt::app::RegisterClientControls();
      registered = true;
    }
    zelt::app::SetUpToolkit(s2ws(BinDir()), L"client");
    zelt::app::ProgramState& program = zelt::app::Program();
    program = zelt::app::ProgramState();
    program.login_title = program.main_title = L"云舟通客户端";
    program.executable = s2ws(BinDir() + "/zelt_client");
    zelt::app::SetStartProgramHook(
        [this](const std::vector<std::string>& args) { restarts_.push_back(args); });
    zelt::app::SetOpenFolderHook([this](const std::wstring& path) { opened_.push_back(path); });
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook(nullptr);
    InstallEngineConfig();
  }

  void TearDown() override {
    Pump();
    login_.reset();
    // Detached workers of the windows (network checks, probes) may still use the session;
    // the process ends with the test case, so the session and wrapper are left to it.
    (void)session_.release();
    (void)tunnel_.release();
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook(nullptr);
    TunnelTest::TearDown();
  }

  // The shipped engine configuration, pointed at this test's service.
  void InstallEngineConfig() {
    std::string text = ReadFile(BinDir() + "/zeltClientTunnel.cfg");
    const std::string shipped = "127.0.0.1:18664";
    size_t at = text.find(shipped);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, shipped.size(), Loopback(service_port_));
    WriteFile(zelt::platform::ProgramDir() + "/zeltClientTunnel.cfg", text);
  }

  // zelt-cloudd on a free port; both cloud settings name it.
  void StartCloud() {
    cloud_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(cloud_->Start(
        {Bin("zelt-cloudd"), "--listen", "127.0.0.1:0", "--data", MakeTempDir("cloudd")}));
    ASSERT_TRUE(cloud_->WaitForOutput("listening on")) << cloud_->Output();
    std::smatch m;
    std::string out = cloud_->Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
    cloud_port_ = std::stoi(m[1]);
    std::wstring host = L"127.0.0.1:" + std::to_wstring(cloud_port_);
    SetSetting(L"AppCloudHost", host);
    SetSetting(L"TunnelCloudHost", host);
  }

  // Runs curl against the cloud service; the answer body.
  std::string Curl(const std::vector<std::string>& args) {
    ChildProcess curl;
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(curl.Start(argv));
    EXPECT_EQ(curl.Wait(std::chrono::seconds(15)), 0) << curl.Output();
    return curl.Output();
  }
  std::string CloudUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(cloud_port_) + path;
  }

  // Logs this process's engine in as g/a through the login window, as a user would; the
  // session and wrapper stay for the main window.
  void LogInThroughWindow(const std::wstring& user = L"a",
                          const std::wstring& pwd = L"pass-a-123") {
    session_ = std::make_unique<User>();
    tunnel_ = std::make_unique<BrookNestTunnel>(session_.get());
    login_ = std::make_unique<TestLoginFrame>(false, -1, session_.get(), tunnel_.get());
    ASSERT_NE(login_->Create(nullptr, L"云舟通客户端", zelt::app::kStyleLogin, 0), nullptr);
    CPaintManagerUI& pm = login_->GetPaintManager();
    ASSERT_TRUE(PumpUntil([&] { return pm.FindControl(L"edit.login.group") != nullptr; }));
    Pump();
    pm.FindControl(L"edit.login.group")->SetText(L"g");
    pm.FindControl(L"edit.login.username")->SetText(user.c_str());
    pm.FindControl(L"edit.login.password")->SetText(pwd.c_str());
    Click(pm, L"button.login");
    ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }, std::chrono::seconds(30)))
        << ws2s(TextOf(pm, L"label.tip"));
    ASSERT_EQ(login_->closes.front(), static_cast<WPARAM>(IDOK));
  }

  // The main window after a login, shown and initialised; owned by itself.
  zelt::app::MainFrame* OpenMain() {
    auto* frame = new zelt::app::MainFrame(session_.get(), tunnel_.get());
    EXPECT_NE(frame->Create(nullptr, L"云舟通客户端", zelt::app::kStyleMain,
                            zelt::app::kExStyleMain, 0, 0, 800, 600),
              nullptr);
    frame->ShowWindow(true, true);
    EXPECT_TRUE(PumpUntil([&] { return session_->getMainHwnd() == frame->GetHWND(); }));
    Pump();
    return frame;
  }

  std::string home_;
  int cloud_port_ = 0;
  std::unique_ptr<ChildProcess> cloud_;
  std::unique_ptr<User> session_;
  std::unique_ptr<BrookNestTunnel> tunnel_;
  std::unique_ptr<TestLoginFrame> login_;
  std::vector<std::vector<std::string>> restarts_;
  std::vector<std::wstring> opened_;
};

}  // namespace zelt::test
