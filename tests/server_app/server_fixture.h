// Fixture of the server program's tests: the program's windows on the shared base fixture
// (tests/support/program_windows_test.h: the real zelt-tunneld with accounts g/a, g/b, g2/c,
// optionally a zelt-cloudd, the GUI helpers), plus the hive of a Remote Desktop host with the
// recorded host and account backends (the default), the netsh helper beside the program, the
// server's main window, the modal dialogs answered from a queue of handlers (recording every
// one that opened) and the file dialogs from a queue of paths.
#pragma once

#include <QImage>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "client_app/shared/msg_box.h"
#include "client_app/shared/program_messages.h"
#include "client_app/shared/show_nas_layout.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/rdp_password.h"
#include "platform/registry.h"
#include "server/host_settings.h"
#include "server/local_users.h"
#include "server_app/checkbox_lists.h"
#include "server_app/file_dialog.h"
#include "server_app/main_frame.h"
#include "server_app/server_dialogs.h"
#include "session/login_module.h"
#include "tests/support/lnk_writer.h"
#include "tests/support/program_windows_test.h"

namespace zelt::test {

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

inline constexpr ProgramUnderTest kServerProgram = {
    L"server",        kServerTitle,
    "zelt_server",    "zeltServerTunnel.cfg",
    L"label.err.msg", &zelt::app::RegisterServerControls};

class ServerAppTest : public ProgramWindowsTest {
 protected:
  using ModalHandler = ModalAnswers::Handler;

  ServerAppTest() : ProgramWindowsTest(kServerProgram) {}

  void SetUp() override {
    ProgramWindowsTest::SetUp();
    zelt::app::SetFileDialogHook([this](const std::wstring& title, const std::wstring&) {
      dialog_titles_.push_back(title);
      if (files_.empty()) return std::wstring();
      std::wstring path = files_.front();
      files_.pop_front();
      return path;
    });
    modal_answers_.Install();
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
    modal_answers_.Remove();
    zelt::app::SetFileDialogHook(nullptr);
    ProgramWindowsTest::TearDown();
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

  // A cloud service that is down: a loopback port nobody listens on.
  void PointCloudAtNothing() {
    std::wstring host = L"127.0.0.1:" + std::to_wstring(FreeLoopbackPort());
    SetSetting(L"AppCloudHost", host);
    SetSetting(L"TunnelCloudHost", host);
  }

  // Runs curl against the cloud service; the answer body.
  using ProgramWindowsTest::Curl;
  std::string Curl(const std::string& path) {
    return Curl(std::vector<std::string>{CloudUrl(path)});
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
  }

  zelt::app::CCloudFilesLayoutUI* UserList(CPaintManagerUI& pm) {
    return dynamic_cast<zelt::app::CCloudFilesLayoutUI*>(pm.FindControl(L"cloud.files.layout"));
  }

  // Queues the handler of the next modal window.
  void Answer(ModalHandler handler) { modal_answers_.Answer(std::move(handler)); }
  // Queues a click on a button of the next modal window.
  void AnswerClick(const std::wstring& button) { modal_answers_.AnswerClick(button); }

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
    LnkParts parts;
    parts.local_path = L"C:\\Apps\\" + name + L".exe";
    parts.icon_location = L"C:\\Apps\\" + name + L".ico";
    std::string path = MakeTempDir("links") + "/" + ws2s(name) + ".lnk";
    WriteFile(path, WriteLnk(parts));
    return s2ws(path);
  }

  std::string drive_c_;
  zelt::app::MainFrame* main_ = nullptr;  // owns itself
  HWND main_hwnd_ = nullptr;
  std::deque<std::wstring> files_;  // what the next file dialogs answer
  std::vector<std::wstring> dialog_titles_;
  ModalAnswers modal_answers_;
  std::vector<SeenModal>& modals_ = modal_answers_.seen;  // every modal window that opened
};

}  // namespace zelt::test
