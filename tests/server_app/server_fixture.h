// Fixture of the server program's tests: the real zelt-tunneld of the tunnel tests (accounts
// g/a, g/b, g2/c), optionally a zelt-cloudd on a loopback port, the hive of a Remote Desktop host
// with the recorded host and account backends (the default), the netsh helper beside the
// program, and the server's windows offscreen on this thread with the built skins. Helpers pump
// the GUI loop with a bound, click controls by name as a user would, answer the modal dialogs
// from a queue of handlers (recording every one that opened) and the file dialogs from a queue
// of paths. Seams: the program's own restarts and "open folder" are recorded instead of run;
// the language is "zh_cn".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client_app/shared/login_frame.h"
#include "client_app/shared/msg_box.h"
#include "client_app/shared/program_main.h"
#include "client_app/shared/program_messages.h"
#include "client_app/shared/show_nas_layout.h"
#include "client_app/shared/ui_support.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/rdp_password.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "server/host_settings.h"
#include "server/local_users.h"
#include "server_app/checkbox_lists.h"
#include "server_app/file_dialog.h"
#include "server_app/main_frame.h"
#include "server_app/server_dialogs.h"
#include "session/login_module.h"
#include "session/user.h"
#include "tests/support/child_process.h"
#include "tests/support/lnk_writer.h"
#include "tests/support/tunnel_fixture.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::test {

using namespace DuiLib;

inline constexpr const wchar_t* kServerTitle = L"云舟通服务端";
inline constexpr const wchar_t* kRdpTcpKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
inline constexpr const wchar_t* kTdsTcpKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp";
inline constexpr const wchar_t* kTerminalServerKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
inline constexpr const wchar_t* kPoliciesSystemKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// A fixture program built beside the test programs.
inline std::string TestProgramPath(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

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

inline std::wstring TextOf(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  return c ? std::wstring(c->GetText()) : L"<missing " + std::wstring(name) + L">";
}

inline bool Shown(CPaintManagerUI& pm, const std::wstring& name) {
  CControlUI* c = pm.FindControl(name.c_str());
  return c && c->IsVisible();
}

// Types text into an edit key by key, as a user would (so "textchanged" follows).
inline void TypeInto(CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text) {
  auto* edit = dynamic_cast<CEditUI*>(pm.FindControl(name));
  ASSERT_NE(edit, nullptr) << ws2s(name);
  edit->SetText(L"");
  QLineEdit* line = edit->GetLineEdit();
  line->setFocus();
  for (wchar_t c : text) {
    QString s = QString::fromWCharArray(&c, 1);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
    QApplication::sendEvent(line, &press);
  }
  Pump(2);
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

// A left click at a point of the control (relative to its top-left corner).
inline void ClickAt(CControlUI* c, int x, int y) {
  ASSERT_NE(c, nullptr);
  QWidget* w = c->GetWidget();
  ASSERT_NE(w, nullptr);
  QPointF pt(x, y);
  QPointF global = w->mapToGlobal(pt);
  QMouseEvent press(QEvent::MouseButtonPress, pt, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, pt, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
  Pump(2);
}

// The rows of a check-box list, by their names.
inline std::vector<std::wstring> RowNames(zelt::app::CCheckListLayoutUI* list) {
  std::vector<std::wstring> out;
  for (int i = 0; list && i < list->RowCount(); ++i) out.push_back(list->RowAt(i)->GetUserData());
  return out;
}

// Clicks into the check box of the row named `name` (dialog lists: the 20 x 20 square at
// 258,17; the user list: its first column).
inline void ClickRowBox(CPaintManagerUI& pm, zelt::app::CCheckListLayoutUI* list,
                        const std::wstring& name, bool user_list = false) {
  ASSERT_NE(list, nullptr);
  pm.UpdateLayout();
  Pump(1);
  for (int i = 0; i < list->RowCount(); ++i) {
    zelt::app::CListTextElementExUI* row = list->RowAt(i);
    if (row->GetUserData() != name) continue;
    if (user_list)
      ClickAt(row, 26, 21);
    else
      ClickAt(row, zelt::app::kRowCheckBoxLeft + 10, zelt::app::kRowCheckBoxTop + 10);
    return;
  }
  FAIL() << "no row " << ws2s(name);
}

inline bool HiveSetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, &disposition) != ERROR_SUCCESS)
    return false;
  LONG err =
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return err == ERROR_SUCCESS;
}

inline bool HiveSetText(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, &disposition) != ERROR_SUCCESS)
    return false;
  LONG err = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return err == ERROR_SUCCESS;
}

// -1 when the value cannot be read.
inline long HiveGetDword(const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return -1;
  DWORD value = 0, type = 0, size = sizeof value;
  LONG err = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return err == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long>(value) : -1;
}

// A modal window as it opened: its title, its message and, for the success or error box, its
// headline ("操作成功！" or "错误！").
struct SeenModal {
  std::wstring title;
  std::wstring text;
  std::wstring headline;
};

class ServerAppTest : public TunnelTest {
 protected:
  using ModalHandler = std::function<void(WindowImplBase&)>;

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
    // Nothing leaves the machine: the minute's network check asks a closed local port.
    SetSetting(L"NetCheckUrl", L"http://127.0.0.1:" + std::to_wstring(FreeLoopbackPort()) + L"/");
    static bool registered = false;
    if (!registered) {
      zelt::app::RegisterServerControls();
      registered = true;
    }
    zelt::app::SetUpToolkit(s2ws(BinDir()), L"server");
    zelt::app::ProgramState& program = zelt::app::Program();
    program = zelt::app::ProgramState();
    program.login_title = program.main_title = kServerTitle;
    program.executable = s2ws(BinDir() + "/zelt_server");
    zelt::app::SetStartProgramHook(
        [this](const std::vector<std::string>& args) { restarts_.push_back(args); });
    zelt::app::SetOpenFolderHook([this](const std::wstring& path) { opened_.push_back(path); });
    zelt::app::SetFileDialogHook([this](const std::wstring& title, const std::wstring&) {
      dialog_titles_.push_back(title);
      if (files_.empty()) return std::wstring();
      std::wstring path = files_.front();
      files_.pop_front();
      return path;
    });
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook([this](CWindowWnd& window) { OnModal(window); });
    InstallEngineConfig();
    SeedRdpHost(3389);
    // The netsh helper beside the program, as the server's package has it.
    std::filesystem::create_symlink(BinDir() + "/netsh", zelt::platform::ProgramDir() + "/netsh");
    zelt::server::SetServiceStopPauseForTesting(50);
  }

  void TearDown() override {
    CloseMain();
    Pump();
    if (GetRDPStatus() == 4) ControlRDPBySystemSettings(false);
    login_.reset();
    session_.reset();
    tunnel_.reset();
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook(nullptr);
    zelt::app::SetFileDialogHook(nullptr);
    TunnelTest::TearDown();
  }

  // The shipped engine configuration, pointed at this test's service.
  void InstallEngineConfig() {
    std::string text = ReadFile(BinDir() + "/zeltServerTunnel.cfg");
    const std::string shipped = "127.0.0.1:18664";
    size_t at = text.find(shipped);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, shipped.size(), Loopback(service_port_));
    WriteFile(zelt::platform::ProgramDir() + "/zeltServerTunnel.cfg", text);
  }

  // The keys of a Remote Desktop host listening on `port`.
  static void SeedRdpHost(DWORD port) {
    ASSERT_TRUE(HiveSetDword(kRdpTcpKey, L"PortNumber", port));
    ASSERT_TRUE(HiveSetDword(kTdsTcpKey, L"PortNumber", port));
    ASSERT_TRUE(HiveSetDword(kTerminalServerKey, L"fDenyTSConnections", 1));
    ASSERT_TRUE(HiveSetDword(kPoliciesSystemKey, L"EnableLUA", 1));
  }

  // The Remote Desktop service as the recorded backend keeps it, by default a program that runs
  // until it is stopped.
  static void DescribeRdpService(const std::wstring& command = L"/bin/sleep 300") {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\TermService";
    ASSERT_TRUE(HiveSetText(key, L"ImagePath", command));
    ASSERT_TRUE(HiveSetDword(key, L"Start", 3));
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

  // A cloud service that is down: a loopback port nobody listens on.
  void PointCloudAtNothing() {
    std::wstring host = L"127.0.0.1:" + std::to_wstring(FreeLoopbackPort());
    SetSetting(L"AppCloudHost", host);
    SetSetting(L"TunnelCloudHost", host);
  }

  // Runs curl against the cloud service; the answer body.
  std::string Curl(const std::string& path) {
    ChildProcess curl;
    EXPECT_TRUE(curl.Start({"curl", "-sS", "--max-time", "10",
                            "http://127.0.0.1:" + std::to_string(cloud_port_) + path}));
    EXPECT_EQ(curl.Wait(std::chrono::seconds(15)), 0) << curl.Output();
    return curl.Output();
  }

  // A session logged in as `user` of `group` without the engine (the main window's own work
  // does not need it).
  void SessionAs(const std::wstring& group, const std::wstring& user) {
    session_ = std::make_unique<User>();
    tunnel_ = std::make_unique<BrookNestTunnel>(session_.get());
    session_->SetGroup(group);
    session_->SetUsername(user);
    session_->SetPwd(L"pass-" + user + L"-123");
  }

  // The login window on this thread, not modal, so the test drives it between pumps.
  CPaintManagerUI& OpenLogin() {
    session_ = std::make_unique<User>();
    tunnel_ = std::make_unique<BrookNestTunnel>(session_.get());
    login_ = std::make_unique<TestLoginFrame>(false, -1, session_.get(), tunnel_.get());
    EXPECT_NE(login_->Create(nullptr, kServerTitle, zelt::app::kStyleLogin, 0), nullptr);
    CPaintManagerUI& pm = login_->GetPaintManager();
    EXPECT_TRUE(PumpUntil([&] { return session_->getHwnd() == login_->GetHWND(); }));
    Pump();
    return pm;
  }

  // Logs this process's engine in through the login window, as an administrator would.
  void LogInThroughWindow(const std::wstring& user = L"a",
                          const std::wstring& pwd = L"pass-a-123") {
    CPaintManagerUI& pm = OpenLogin();
    TypeInto(pm, L"edit.login.group", L"g");
    TypeInto(pm, L"edit.login.username", user);
    TypeInto(pm, L"edit.login.password", pwd);
    Click(pm, L"button.login");
    ASSERT_TRUE(PumpUntil([&] { return !login_->closes.empty(); }, std::chrono::seconds(30)))
        << ws2s(TextOf(pm, L"label.err.msg"));
    ASSERT_EQ(login_->closes.front(), static_cast<WPARAM>(IDOK));
  }

  // The main window, shown and initialised; owned by itself.
  CPaintManagerUI& OpenMain() {
    main_ = new zelt::app::MainFrame(session_.get(), tunnel_.get());
    EXPECT_NE(main_->Create(nullptr, kServerTitle, zelt::app::kStyleMain, zelt::app::kExStyleMain,
                            0, 0, 800, 600),
              nullptr);
    main_hwnd_ = main_->GetHWND();
    main_->ShowWindow(true, true);
    EXPECT_TRUE(PumpUntil([&] { return session_->getMainHwnd() == main_hwnd_; }));
    Pump();
    return main_->GetPaintManager();
  }

  void CloseMain() {
    if (!main_hwnd_ || !CWindowWnd::FromHandle(main_hwnd_)) return;
    ::PostMessageW(main_hwnd_, WM_CLOSE, CLOSE_BY_SOFTWARE, 2);
    PumpUntil([&] { return CWindowWnd::FromHandle(main_hwnd_) == nullptr; });
    main_hwnd_ = nullptr;
    main_ = nullptr;
    // The window's end asks the program's loop to quit; the next case's loop must not see it.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  zelt::app::CCloudFilesLayoutUI* UserList(CPaintManagerUI& pm) {
    return dynamic_cast<zelt::app::CCloudFilesLayoutUI*>(pm.FindControl(L"cloud.files.layout"));
  }

  // Queues the handler of the next modal window.
  void Answer(ModalHandler handler) { answers_.push_back(std::move(handler)); }
  // Queues a click on a button of the next modal window.
  void AnswerClick(const std::wstring& button) {
    Answer([button](WindowImplBase& w) { Click(w.GetPaintManager(), button); });
  }

  // Creates a local account and its database row as the add-user window would.
  void MakeUser(const std::wstring& name, bool with_row = true) {
    bool existed = false;
    ASSERT_TRUE(AddUser(nullptr, name, L"Zx@" + name + L"pw", existed)) << ws2s(name);
    if (with_row) {
      session_->InitDB();
      ASSERT_TRUE(session_->CreateUser(name));
    }
  }

  static std::vector<std::wstring> LocalAccounts() {
    std::vector<std::wstring> names;
    ListUsers(nullptr, names);
    return names;
  }

  static bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // A shortcut "<name>.lnk" to C:\Apps\<name>.exe whose icon is C:\Apps\<name>.ico, on a drive C:
  // that the DriveMap setting maps to a folder of this case.
  std::wstring MakeShortcut(const std::wstring& name) {
    if (drive_c_.empty()) {
      drive_c_ = MakeTempDir("drive_c");
      std::filesystem::create_directories(drive_c_ + "/Apps");
      SetSetting(L"DriveMap", L"C:=" + s2ws(drive_c_));
    }
    const std::string base = drive_c_ + "/Apps/" + ws2s(name);
    WriteFile(base + ".exe", "MZ");
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(QColor(0x30, 0x8C, 0xF0));
    EXPECT_TRUE(icon.save(QString::fromStdString(base + ".ico"), "ICO"));
    LnkSpec spec;
    spec.local_path = L"C:\\Apps\\" + name + L".exe";
    spec.icon_location = L"C:\\Apps\\" + name + L".ico";
    std::string path = MakeTempDir("links") + "/" + ws2s(name) + ".lnk";
    WriteFile(path, WriteLnk(spec));
    return s2ws(path);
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

  std::string home_;
  std::string drive_c_;
  int cloud_port_ = 0;
  std::unique_ptr<ChildProcess> cloud_;
  std::unique_ptr<User> session_;
  std::unique_ptr<BrookNestTunnel> tunnel_;
  std::unique_ptr<TestLoginFrame> login_;
  zelt::app::MainFrame* main_ = nullptr;  // owns itself
  HWND main_hwnd_ = nullptr;
  std::vector<std::vector<std::string>> restarts_;
  std::vector<std::wstring> opened_;
  std::deque<std::wstring> files_;  // what the next file dialogs answer
  std::vector<std::wstring> dialog_titles_;
  std::vector<SeenModal> modals_;
  std::deque<ModalHandler> answers_;

 private:
  void OnModal(CWindowWnd& window) {
    auto* win = dynamic_cast<WindowImplBase*>(&window);
    if (!win) {
      window.Close(IDCANCEL);
      return;
    }
    Pump(2);
    CPaintManagerUI& pm = win->GetPaintManager();
    SeenModal seen;
    seen.title = window.GetWindowText();
    if (pm.FindControl(L"Text.Msg")) seen.text = TextOf(pm, L"Text.Msg");
    if (pm.FindControl(L"label.show.tip")) seen.headline = TextOf(pm, L"label.show.tip");
    modals_.push_back(seen);
    HWND hwnd = window.GetHWND();
    if (answers_.empty()) {
      window.Close(IDCANCEL);
      return;
    }
    ModalHandler handler = std::move(answers_.front());
    answers_.pop_front();
    handler(*win);
    // A handler that failed half-way must not leave the test inside the modal loop.
    QTimer::singleShot(20000, qApp, [hwnd] {
      if (CWindowWnd::FromHandle(hwnd)) ::PostMessageW(hwnd, WM_CLOSE, IDCANCEL, 0);
    });
  }
};

}  // namespace zelt::test
