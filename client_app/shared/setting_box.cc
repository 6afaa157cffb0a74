#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client_app/shared/dialogs.h"
#include "client_app/shared/program_messages.h"
#include "common/files.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "session/user.h"

namespace zelt::app {

namespace {

#if ZELT_SERVER_LIB
constexpr const char* kServiceName = "ZELT_RDS_Service";
constexpr const char* kAutostartName = "zelt-rds-server.desktop";
constexpr const char* kForwardOff = "(Speed){0}";
constexpr const char* kForwardOn = "(Speed){1048576}";
#else
constexpr const char* kServiceName = "ZELT_RDS_Client";
constexpr const char* kAutostartName = "zelt-rds-client.desktop";
constexpr const char* kForwardOff = "(ForwardSpeed){0}";
constexpr const char* kForwardOn = "(ForwardSpeed){1048576}";
#endif
// The wrapper may stop a service that takes a while; never wait for ever.
constexpr int kServiceCommandLimitMs = 30000;

const wchar_t* OnOff(bool on) { return on ? L"on" : L"off"; }

bool SettingIsOn(const wchar_t* key) {
  return GetVantorConfig(zelt::common::kSettingsSection, key, L"Default") == L"on";
}

void SetSetting(const wchar_t* key, bool on) {
  SetVantorConfig(zelt::common::kSettingsSection, key, OnOff(on));
}

std::wstring EngineConfigPath(bool temporary) {
  std::wstring dir = s2ws(zelt::platform::ProgramDir());
  std::wstring name = s2ws(zelt::common::kEngineConfigFileName);
  return dir + (temporary ? L"/tmp_" : L"/") + name;
}

void ReplaceInEngineConfig(const char* from, const char* to) {
  ReplaceFileContents(EngineConfigPath(false), EngineConfigPath(true), from, to);
}

// A value of the Exec key: one quoted argument, escaped for the key and for the string value.
std::string DesktopExecArgument(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$')
      out += std::string("\\\\") + c;
    else if (c == '\\')
      out += "\\\\\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out + "\"";
}

}  // namespace

std::wstring ServiceWrapperPath() { return s2ws(zelt::platform::ProgramDir()) + L"/nssm32.exe"; }

std::vector<std::vector<std::string>> ServiceCommands(bool on, const std::string& wrapper,
                                                      const std::string& executable) {
  if (on) {
    return {{wrapper, "install", kServiceName, executable, "server"},
            {wrapper, "start", kServiceName},
            {wrapper, "set", kServiceName, "Start", "SERVICE_AUTO_START"}};
  }
  return {{wrapper, "stop", kServiceName}, {wrapper, "remove", kServiceName, "confirm"}};
}

std::string AutostartEntryPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    base = std::string(home) + "/.config";
  }
  return base + "/autostart/" + kAutostartName;
}

bool WriteAutostartEntry(bool on, const std::wstring& executable) {
  std::string path = AutostartEntryPath();
  if (path.empty()) return false;
  std::error_code ec;
  if (!on) {
    std::filesystem::remove(path, ec);
    return !ec;
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::trunc);
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << unicode2utf8(Program().login_title) << "\n"
      << "Exec=" << DesktopExecArgument(unicode2utf8(executable)) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return static_cast<bool>(out.flush());
}

UINT OpenSettingBox(HWND owner, User* session) {
  SettingBox box(session);
  return ShowModalWindow(box, owner, Tr(L"设置"), kStyleDialog);
}

SettingBox::SettingBox(User* session)
    : FrameWindow(L"file='bg_main_shadow.png' corner='20,20,20,20'"), session_(session) {}

void SettingBox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) OnWindowInit();
  FrameWindow::Notify(msg);
}

void SettingBox::OnWindowInit() {
  struct Box {
    const wchar_t* name;
    const wchar_t* key;
  } boxes[] = {
    {L"checkbox.power.on", L"Startup"},
    {L"checkbox.running.byservice", L"RunningByService"},
    {L"checkbox.setting.peer.forward", L"PeerForward"},
#if !ZELT_SERVER_LIB
    {L"checkbox.setting.as.server", L"AsServer"},
#endif
  };
  for (const Box& b : boxes) {
    if (auto* box = Find<COptionUI>(m_PaintManager, b.name))
      box->Selected(SettingIsOn(b.key), false);
  }
#if !ZELT_SERVER_LIB
  if (auto* sync = Find<COptionUI>(m_PaintManager, L"checkbox.sync.cloud")) {
    bool on = session_ && session_->GetSyncCloudFlag() == 1;
    sync->Selected(on, false);
    SetSetting(L"SyncCloud", on);
  }
#endif
}

void SettingBox::SwitchService(bool on) {
  std::wstring wrapper = ServiceWrapperPath();
  if (FileExists(wrapper) != 1) {
    ShowMessageBox(m_hWnd, Tr(L"设置失败，nssm文件缺失，请尝试覆盖安装！"), kBoxModeMessage, 0);
    return;
  }
  auto commands = ServiceCommands(on, unicode2utf8(wrapper), unicode2utf8(Program().executable));
  // In order, each after the previous one ended: "start" must not race "install".
  std::thread([commands] {
    for (size_t i = 0; i < commands.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int pid = zelt::platform::StartProcess(commands[i]);
      if (pid <= 0) continue;
      if (zelt::platform::WaitProcess(pid, kServiceCommandLimitMs) == -1) {
        zelt::platform::KillProcessById(static_cast<std::uint32_t>(pid));
        zelt::platform::WaitProcess(pid, 1000);
      }
    }
  }).detach();
}

void SettingBox::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  auto* box = dynamic_cast<COptionUI*>(msg.pSender);
  if (box && name.rfind(L"checkbox.", 0) == 0) {
    // The click comes before the box changes: the new state is the opposite of the shown one.
    bool on = !box->IsSelected();
    if (name == L"checkbox.power.on") {
      if (SetStartup(on)) WriteAutostartEntry(on, Program().executable);
    } else if (name == L"checkbox.setting.peer.forward") {
      SetSetting(L"PeerForward", on);
      ReplaceInEngineConfig(on ? kForwardOff : kForwardOn, on ? kForwardOn : kForwardOff);
#if ZELT_SERVER_LIB
      session_->SettingPeerForward(m_hWnd);
#else
      session_->SettingPeerForward(m_hWnd, 1);
#endif
    } else if (name == L"checkbox.running.byservice") {
      SetSetting(L"RunningByService", on);
      SwitchService(on);
#if !ZELT_SERVER_LIB
    } else if (name == L"checkbox.sync.cloud") {
      SetSetting(L"SyncCloud", on);
      session_->UpdateSyncCloud(on ? 1 : 0);
    } else if (name == L"checkbox.setting.as.server") {
      SetSetting(L"AsServer", on);
      ReplaceInEngineConfig(on ? "(ClientOnly){1}" : "(ClientOnly){0}",
                            on ? "(ClientOnly){0}" : "(ClientOnly){1}");
      session_->SettingPeerForward(m_hWnd, 2);
#endif
    }
    if (CControlUI* hide = m_PaintManager.FindControl(L"button.hide")) hide->SetFocus();
  } else if (name == L"button.close" || name == L"button.cancel" || name == L"button.ok") {
    Close(name == L"button.ok" ? IDOK : IDCANCEL);
  }
  FrameWindow::OnClick(msg);
}

LRESULT SettingBox::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
  bHandled = TRUE;
  if (uMsg == WM_PEER_FORWARD_RESULT) {
#if ZELT_SERVER_LIB
    (void)wParam;
    ShowMessageBox(m_hWnd, Tr(L"重启后设置生效"), kBoxModeRestart, 1);
#else
    ShowMessageBox(m_hWnd, Tr(L"重启后设置生效"), kBoxModeRestart, static_cast<int>(wParam));
#endif
  } else if (uMsg == kMsgRestartNow) {
#if ZELT_SERVER_LIB
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (GetOwnerHWND()) ::SendMessageW(GetOwnerHWND(), kMsgSettingRestart, 0, 0);
#else
    if (GetOwnerHWND()) ::SendMessageW(GetOwnerHWND(), kMsgRestartNow, 0, 0);
#endif
  } else {
    bHandled = FALSE;
  }
  return 0;
}

}  // namespace zelt::app
