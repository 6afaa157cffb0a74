// The base fixture of both programs' window tests: the real zelt-tunneld of the tunnel tests
// (accounts g/a, g/b, g2/c), optionally a zelt-cloudd on a loopback port, and the program's
// windows offscreen on this thread with its built skins. Each case gets its own data, registry
// and program folders, so one process may run several cases. Seams: the program's own restarts
// and "open folder" are recorded instead of run; the language is "zh_cn"; the minute's network
// check asks a closed local port. Include it from a test folder that links the program's
// windows (the login window and start-up come from client_app/shared, built per library).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_main.h"
#include "client_app/shared/ui_support.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "session/user.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_test.h"
#include "tests/support/tunnel_fixture.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::test {

inline void SetSetting(const wchar_t* key, const std::wstring& value) {
  SetVantorConfig(zelt::common::kSettingsSection, key, value.c_str());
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

// Which program's windows a fixture drives.
struct ProgramUnderTest {
  const wchar_t* folder;         // its resources in bin/<folder>/res: "client", "server"
  const wchar_t* title;          // both window titles
  const char* executable;        // in bin/: "zelt_client", "zelt_server"
  const char* engine_config;     // the shipped engine configuration in bin/
  const wchar_t* message_label;  // the login window's message label
  void (*register_controls)();   // the program's own control classes
};

class ProgramWindowsTest : public TunnelTest {
 protected:
  explicit ProgramWindowsTest(const ProgramUnderTest& program) : program_(program) {}

  void SetUp() override {
    // Each case its own data, registry and program folders, also when one process runs several.
    SetEnv("ZELT_APPDATA", MakeTempDir("appdata").c_str());
    SetEnv("ZELT_REGISTRY", MakeTempDir("registry").c_str());
    SetEnv("ZELT_PROGRAM_DIR", MakeTempDir("program").c_str());
    TunnelTest::SetUp();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string runtime = MakeTempDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    SetEnv("XDG_RUNTIME_DIR", runtime.c_str());
    home_ = MakeTempDir("home");
    SetEnv("HOME", home_.c_str());
    SetEnv("XDG_CONFIG_HOME", nullptr);
    SetSetting(L"Language", L"zh_cn");
    SetSetting(L"NetCheckUrl", L"http://127.0.0.1:" + std::to_wstring(FreeLoopbackPort()) + L"/");
    static bool registered = false;
    if (!registered) {
      program_.register_controls();
      registered = true;
    }
    zelt::app::SetUpToolkit(s2ws(BinDir()), program_.folder);
    zelt::app::ProgramState& program = zelt::app::Program();
    program = zelt::app::ProgramState();
    program.login_title = program.main_title = program_.title;
    program.executable = s2ws(BinDir() + "/" + program_.executable);
    zelt::app::SetStartProgramHook(
        [this](const std::vector<std::string>& args) { restarts_.push_back(args); });
    zelt::app::SetOpenFolderHook([this](const std::wstring& path) { opened_.push_back(path); });
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook(nullptr);
    ReserveServicePort();  // the engine configuration names the service before it starts
    InstallEngineConfig();
  }

  void TearDown() override {
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook(nullptr);
    TunnelTest::TearDown();
  }

  // The shipped engine configuration, pointed at this test's service.
  void InstallEngineConfig() {
    std::string text = ReadFile(BinDir() + "/" + program_.engine_config);
    const std::string shipped = "127.0.0.1:18664";
    size_t at = text.find(shipped);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, shipped.size(), Loopback(service_port_));
    WriteFile(zelt::platform::ProgramDir() + "/" + program_.engine_config, text);
  }

  // zelt-cloudd on a free port; both cloud settings name it.
  void StartCloud() {
    cloud_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(cloud_->Start({Bin("zelt-cloudd"), "--insecure-no-auth", "--listen", "127.0.0.1:0",
                               "--data", MakeTempDir("cloudd")}));
    ASSERT_TRUE(cloud_->WaitForOutput("listening on")) << cloud_->Output();
    std::smatch m;
    std::string out = cloud_->Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
    cloud_port_ = std::stoi(m[1]);
    std::wstring host = L"127.0.0.1:" + std::to_wstring(cloud_port_);
    SetSetting(L"AppCloudHost", host);
    SetSetting(L"TunnelCloudHost", host);
  }

  // Runs curl with these arguments; the answer body.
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

  // The login window on this thread, not modal, so the test drives it between pumps; a new
  // session and tunnel wrapper stay for the main window.
  CPaintManagerUI& OpenLogin() {
    session_ = std::make_unique<User>();
    tunnel_ = std::make_unique<BrookNestTunnel>(session_.get());
    login_ = std::make_unique<TestLoginFrame>(false, -1, session_.get(), tunnel_.get());
    EXPECT_NE(login_->Create(nullptr, program_.title, zelt::app::kStyleLogin, 0), nullptr);
    CPaintManagerUI& pm = login_->GetPaintManager();
    EXPECT_TRUE(PumpUntil([&] { return session_->getHwnd() == login_->GetHWND(); }));
    Pump();
    return pm;
  }

  // Logs this process's engine in as `user` of g through the login window, as a user would.
  void LogInThroughWindow(const std::wstring& user = L"a",
                          const std::wstring& pwd = L"pass-a-123") {
    CPaintManagerUI& pm = OpenLogin();
    TypeInto(pm, L"edit.login.group", L"g");
    TypeInto(pm, L"edit.login.username", user);
    TypeInto(pm, L"edit.login.password", pwd);
    Click(pm, L"button.login");
    ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }, std::chrono::seconds(30)))
        << NameOf(TextOf(pm, program_.message_label));
    ASSERT_EQ(login_->closes.front(), static_cast<WPARAM>(IDOK));
  }

  const ProgramUnderTest program_;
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
