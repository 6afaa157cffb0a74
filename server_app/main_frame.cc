#include "server_app/main_frame.h"

#include <algorithm>

#include "client_app/shared/dialogs.h"
#include "client_app/shared/show_nas_layout.h"
#include "common/files.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/recorded_host.h"
#include "remoteapp/process_helpers.h"
#include "server/host_backends.h"
#include "server/host_settings.h"
#include "server/local_users.h"
#include "server/publish_api.h"
#include "server_app/checkbox_lists.h"
#include "server_app/file_dialog.h"
#include "server_app/server_dialogs.h"
#include "server_app/server_messages.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::app {

namespace {

constexpr int kDefaultRdpPort = 3389;
constexpr DWORD kServiceRunning = 4;

int ToInt(const std::wstring& text) {
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

int Code(WPARAM wparam) { return static_cast<int>(static_cast<long long>(wparam)); }

std::wstring CodeText(const wchar_t* text, int code) {
  return Tr(text) + L" [code:" + std::to_wstring(code) + L"]";
}

// The file's name after its folder.
std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

void RegisterServerControls() {
  RegisterNasControls();
  RegisterCheckListControls();
}

std::wstring CheckRemotePort(int port, int current, bool in_use, bool* already_set) {
  *already_set = false;
  if (port < 1025 || port > 65534) return Tr(L"修改远程端口失败，端口取值必须在1024-65535范围之间");
  if (port == current) {
    *already_set = true;
    return Tr(L"修改远程端口成功");
  }
  if (in_use) return std::to_wstring(port) + Tr(L"端口已被占用");
  return {};
}

void OpenMainFrame(User* session, BrookNestTunnel* tunnel) {
  ShowMainFrame(new MainFrame(session, tunnel));
}

MainFrame::MainFrame(User* session, BrookNestTunnel* tunnel) : MainFrameBase(session, tunnel) {}

void MainFrame::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnWindowInit();
  } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender && users_ &&
             msg.pSender->GetName() == L"cloud.files.list.item") {
    if (users_->ToggleAt(msg.pSender, msg.ptMouse)) ShowUserCount();
  }
  MainFrameBase::Notify(msg);
}

void MainFrame::ApplyHostSettings() {
  // On the recorded backend a machine that never had a Remote Desktop host gets its keys and a
  // stand-in service beside this program, so the settings below have something to change.
  if (!zelt::server::RdpHostIsSystem()) {
    std::wstring folder = Program().executable.substr(0, Program().executable.rfind(L'/'));
    zelt::platform::EnsureRecordedHostDefaults(L"\"" + folder + L"/zelt-rdp-standin\"");
  }
  ModifyUAC();
  EnableRemote();
  ForbidNLA();
  SetRdpSecurityLayerToSSL();
}

void MainFrame::OnWindowInit() {
  ApplyHostSettings();
  session_->setMainHwnd(m_hWnd);
  tunnel_->SetMainHWND(m_hWnd);
  session_->InitDB();
  session_->UpdateDB();
  users_ = Find<CCloudFilesLayoutUI>(m_PaintManager, L"cloud.files.layout");
  apps_ = Find<CShowNasLayoutUI>(m_PaintManager, L"show.application.layout");

  FocusHideButton();
  if (CControlUI* group = m_PaintManager.FindControl(L"label.show.groupname"))
    group->SetText((Tr(L"组名：") + session_->GetGroup()).c_str());
  if (CControlUI* user = m_PaintManager.FindControl(L"label.show.username"))
    user->SetText((Tr(L"用户名：") + session_->GetUsername()).c_str());
  ShowEngineStatus();
  StartNetCheck();
  ReloadUsers();
}

void MainFrame::ShowEngineStatus() {
  int code = -1;
  std::wstring text;
  SplitEngineStatus(tunnel_->GetTunnelStatus("pgTunnelSvr0"), &code, &text);
  // A connection kind the engine has no text for is still on line.
  if (text.empty() && code == 0) text = L"在线";
  ShowStatus(Tr(text), code == 0 ? kColorOnline : kColorOffline);
}

// ---- users ----

void MainFrame::ReloadUsers() {
  CControlUI* panel = m_PaintManager.FindControl(L"panel.show.users");
  CControlUI* loading = m_PaintManager.FindControl(L"panel.show.users.loading");
  SetVisible(panel, false);
  SetVisible(loading, true);
  if (CControlUI* message = m_PaintManager.FindControl(L"label.show.user.msg"))
    message->SetText(Tr(L"正在加载，请稍等...").c_str());

  std::vector<std::wstring> local;
  ListUsers(nullptr, local);
  std::vector<UserRow> rows;
  for (const std::wstring& name : session_->GetUsersFromDB()) {
    // An account removed on the machine behind our back leaves the list too.
    if (std::find(local.begin(), local.end(), name) == local.end()) {
      session_->DeleteUser(name);
      continue;
    }
    rows.push_back({name, GetActiveUserStatus(name)});
  }
  if (users_) users_->Fill(rows);
  if (auto* all = Find<COptionUI>(m_PaintManager, L"cloud.files.list.header.select"))
    all->Selected(false, false);
  SetVisible(loading, false);
  SetVisible(panel, true);
  ShowUserCount();
}

void MainFrame::ShowUserCount() {
  int total = users_ ? users_->RowCount() : 0;
  int checked = users_ ? users_->CheckedCount() : 0;
  if (CControlUI* count = m_PaintManager.FindControl(L"item.select.count")) {
    count->SetText(
        (Tr(L"用户总数 ") + std::to_wstring(total) + Tr(L"，已选中 ") + std::to_wstring(checked))
            .c_str());
  }
  if (auto* all = Find<COptionUI>(m_PaintManager, L"cloud.files.list.header.select"))
    all->Selected(total > 0 && checked == total, false);
}

void MainFrame::ImportUsers() {
  std::wstring path = ChooseOpenFile(m_hWnd, Tr(L"请选择要导入的文本文件"),
                                     L"Programs (*.txt);;" + Tr(L"所有文件") + L" (*)");
  if (path.empty() || FileExists(path) != 1 || FolderExists(path) == 1) return;
  if (GetFileSize(path) <= 0) {
    ShowErrorBox(m_hWnd, Tr(L"文件内容为空"));
    return;
  }
  SetVisible(m_PaintManager.FindControl(L"panel.show.users"), false);
  SetVisible(m_PaintManager.FindControl(L"panel.show.users.loading"), true);
  if (CControlUI* message = m_PaintManager.FindControl(L"label.show.user.msg"))
    message->SetText(Tr(L"正在批量导入用户，请稍等...").c_str());
  session_->CreateLocalUsers(m_hWnd, path);
}

void MainFrame::DeleteCheckedUsers() {
  std::vector<SelectAppItem> checked =
      users_ ? users_->CheckedRows() : std::vector<SelectAppItem>{};
  if (checked.empty()) {
    ShowErrorBox(m_hWnd, Tr(L"请先选择要删除的用户"));
    return;
  }
  // Only accounts this system made (a row in the server database) are removed from the
  // machine, so a stray check mark cannot delete an administrator's own account.
  std::vector<std::wstring> made = session_->GetUsersFromDB();
  std::vector<std::wstring> names;
  for (const SelectAppItem& item : checked) {
    if (item.name.empty()) continue;
    if (std::find(made.begin(), made.end(), item.name) != made.end()) {
      DelLocalUser(nullptr, item.name);
      session_->DeleteUser(item.name);
    }
    names.push_back(item.name);
  }
  session_->DeleteUsers(m_hWnd, names);
  ReloadUsers();
}

void MainFrame::OnUserMenu(const std::wstring& item, LPARAM owner) {
  // The row may have gone with a reload while the menu was open.
  auto* row = reinterpret_cast<CControlUI*>(owner);
  std::vector<CControlUI*> all;
  if (CControlUI* root = m_PaintManager.GetRoot()) root->CollectControls(all);
  if (std::find(all.begin(), all.end(), row) == all.end()) return;
  std::wstring name = row->GetUserData();
  int state = GetActiveUserStatus(name);
  if (state >= 1 && state <= 3) LogoffUserSession(name, item == L"menu.user.logout");
  ReloadUsers();
}

// ---- applications ----

void MainFrame::ShowAppsLoading(const std::wstring& text) {
  SetVisible(m_PaintManager.FindControl(L"panel.show.apps.loading"), true);
  SetVisible(m_PaintManager.FindControl(L"panel.show.apps"), false);
  SetVisible(m_PaintManager.FindControl(L"panel.show.apps.empty"), false);
  if (CControlUI* message = m_PaintManager.FindControl(L"label.show.app.msg"))
    message->SetText(text.c_str());
}

void MainFrame::FetchApplications() {
  ShowAppsLoading(Tr(L"正在加载，请稍等..."));
  session_->GetAppsByGroup(m_hWnd, session_->GetGroup());
}

void MainFrame::ShowApplications() {
  CControlUI* loading = m_PaintManager.FindControl(L"panel.show.apps.loading");
  CControlUI* panel = m_PaintManager.FindControl(L"panel.show.apps");
  CControlUI* empty = m_PaintManager.FindControl(L"panel.show.apps.empty");
  if (!loading || !panel || !empty) return;
  std::vector<NasTile> tiles;
  for (User::AppInfoMeta* app : session_->GetAppsList()) {
    NasTile t;
    t.id = app->cloud_id;
    t.name = app->app_name;
    t.display_name = app->custom_app_name;
    t.icon = zelt::common::ProgramDataFolder() + L"/" + std::to_wstring(app->cloud_id) + L".ico";
    tiles.push_back(t);
    delete app;
  }
  loading->SetVisible(false);
  panel->SetVisible(!tiles.empty());
  empty->SetVisible(tiles.empty());
  if (!apps_) return;
  apps_->Fill(tiles);
  // The tile's own buttons carry its "name|id" too, so a click knows its application.
  if (CNasTileLayoutUI* view = apps_->GetTileLayout()) {
    for (int i = 0; i < view->GetCount(); ++i) {
      auto* tile = dynamic_cast<CContainerUI*>(view->GetItemAt(i));
      if (!tile) continue;
      for (const wchar_t* name : {L"button.setting.auth", L"button.modify.name"}) {
        if (CControlUI* button = tile->FindSubControl(name)) {
          button->SetUserData(tile->GetUserData().c_str());
          button->SetToolTip(tile->GetText().c_str());
        }
      }
    }
  }
}

void MainFrame::OnAppsResult(int code) {
  if (code == 0) {
    ShowApplications();
    return;
  }
  SetVisible(m_PaintManager.FindControl(L"panel.show.apps.loading"), false);
  SetVisible(m_PaintManager.FindControl(L"panel.show.apps"), false);
  SetVisible(m_PaintManager.FindControl(L"panel.show.apps.empty"), true);
  ShowErrorBox(m_hWnd, CodeText(L"获取应用列表失败", code));
}

bool MainFrame::TileData(CControlUI* button, std::wstring* name, std::int32_t* cloud_id,
                         std::wstring* shown) {
  std::int64_t id = 0;
  if (!SplitTileData(button->GetUserData(), name, &id) || name->empty()) return false;
  *cloud_id = static_cast<std::int32_t>(id);
  *shown = button->GetToolTip();
  if (shown->empty()) *shown = *name;
  return true;
}

void MainFrame::AddApplication() {
  std::wstring path = ChooseOpenFile(
      m_hWnd, Tr(L"请选择要创建的应用"),
      L"Programs (*.exe *.com *.cmd *.bat *.lnk *.desktop);;" + Tr(L"所有文件") + L" (*)");
  if (path.empty()) return;
  std::wstring name, target;
  if (!GetShortcutInfo(path.c_str(), name, target)) {
    ShowErrorBox(m_hWnd, Tr(L"解析快捷方式文件失败"));
    return;
  }
  // A program file without a suffix ("gedit") is named after its whole file name.
  if (name.empty()) name = BaseName(path);
  if (name.empty() || target.empty()) {
    ShowErrorBox(m_hWnd, Tr(L"解析快捷方式文件失败"));
    return;
  }
  ShowAppsLoading(Tr(L"正在创建应用，请稍等..."));
  session_->CreateApp(m_hWnd, target, name);
}

// ---- host settings ----

void MainFrame::SetServiceSwitch(bool on) {
  if (auto* button = Find<CButtonUI>(m_PaintManager, L"button.remote.service.kg")) {
    button->SetNormalImage(on ? kSwitchOnImage : kSwitchOffImage);
    button->SetTag(on ? 1 : 0);
  }
}

void MainFrame::ShowSettingsPage() {
  if (CControlUI* port = m_PaintManager.FindControl(L"edit.remote.port"))
    port->SetText(std::to_wstring(GetRemotePort()).c_str());
  SetServiceSwitch(GetRDPStatus() == static_cast<int>(kServiceRunning));
}

void MainFrame::SetSettingsBusy(const std::wstring& text) {
  for (const wchar_t* name :
       {L"button.modify.remote.port", L"button.restore.remote.port", L"button.remote.service.kg"}) {
    if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetEnabled(false);
  }
  ShowText(m_PaintManager.FindControl(L"label.show.loading"), text);
}

void MainFrame::EndSettingsBusy() {
  for (const wchar_t* name :
       {L"button.modify.remote.port", L"button.restore.remote.port", L"button.remote.service.kg"}) {
    if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetEnabled(true);
  }
  SetVisible(m_PaintManager.FindControl(L"label.show.loading"), false);
}

void MainFrame::ModifyPort() {
  CControlUI* edit = m_PaintManager.FindControl(L"edit.remote.port");
  int port = edit ? ToInt(edit->GetText()) : 0;
  bool already = false;
  bool in_use = port >= 1025 && port <= 65534 && IsTcpPortInUse(static_cast<std::uint16_t>(port));
  std::wstring message = CheckRemotePort(port, GetRemotePort(), in_use, &already);
  if (already) {
    ShowErrorBox(m_hWnd, message, 1);
    return;
  }
  if (!message.empty()) {
    ShowErrorBox(m_hWnd, message);
    return;
  }
  SetSettingsBusy(Tr(L"正在修改远程端口..."));
  session_->ModifyRDPPort(m_hWnd, port);
}

void MainFrame::RestorePort() {
  if (GetRemotePort() == kDefaultRdpPort) {
    ShowErrorBox(m_hWnd, Tr(L"重置远程端口成功"), 1);
    return;
  }
  if (IsTcpPortInUse(kDefaultRdpPort)) {
    ShowErrorBox(m_hWnd, Tr(L"3389端口已被占用"));
    return;
  }
  SetSettingsBusy(Tr(L"正在重置远程端口..."));
  session_->RestoreRDPPort(m_hWnd);
}

void MainFrame::SwitchService(CControlUI* button) {
  bool on = button->GetTag() == 1;
  SetSettingsBusy(Tr(on ? L"正在停止远程服务..." : L"正在启动远程服务..."));
  session_->ControlService(m_hWnd, !on);
}

// ---- clicks, menus, messages ----

void MainFrame::OnClick(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  CDuiString name = sender->GetName();
  std::wstring app_name, shown;
  std::int32_t cloud_id = 0;
  if (name == L"button.mainnav.users") {
    SelectPage(0);
    ReloadUsers();
    FocusHideButton();
  } else if (name == L"button.mainnav.applications") {
    SelectPage(1);
    FetchApplications();
    FocusHideButton();
  } else if (name == L"button.mainnav.setting") {
    SelectPage(2);
    ShowSettingsPage();
    FocusHideButton();
  } else if (name == L"cloud.files.list.header.select") {
    // The click comes before the box changes: the rows take the state it is about to show.
    auto* all = dynamic_cast<COptionUI*>(sender);
    if (users_ && all) users_->SelectAll(!all->IsSelected());
    int total = users_ ? users_->RowCount() : 0;
    int checked = users_ ? users_->CheckedCount() : 0;
    if (CControlUI* count = m_PaintManager.FindControl(L"item.select.count")) {
      count->SetText(
          (Tr(L"用户总数 ") + std::to_wstring(total) + Tr(L"，已选中 ") + std::to_wstring(checked))
              .c_str());
    }
  } else if (name == L"button.add.user") {
    OpenAddUserBox(m_hWnd, session_);
  } else if (name == L"button.import.user") {
    ImportUsers();
  } else if (name == L"button.del.user") {
    DeleteCheckedUsers();
  } else if (name == L"button.add.application") {
    AddApplication();
  } else if (name == L"button.del.application") {
    OpenAppListBox(m_hWnd, session_);
  } else if (name == L"button.setting.auth") {
    if (TileData(sender, &app_name, &cloud_id, &shown))
      OpenAuthUserListBox(m_hWnd, session_, app_name);
  } else if (name == L"button.modify.name") {
    if (TileData(sender, &app_name, &cloud_id, &shown)) OpenRenameBox(m_hWnd, shown, cloud_id);
  } else if (name == L"button.modify.remote.port") {
    ModifyPort();
  } else if (name == L"button.restore.remote.port") {
    RestorePort();
  } else if (name == L"button.remote.service.kg") {
    SwitchService(sender);
  } else if (name == L"button.open.log.path") {
    OpenFolder(LogFolder());
  } else if (name == L"button.logout") {
    CloseSoftware(1);
  } else if (name == L"button.restart") {
    CloseSoftware(4);
  } else if (name == L"button.exit") {
    CloseSoftware(2);
  }
  MainFrameBase::OnClick(msg);
}

void MainFrame::OnMenu(TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender->GetName() != L"cloud.files.list.item") return;
  POINT pt = msg.ptMouse;
  ClientToScreen(pt);
  CMenuWnd::Show(msg.pSender, L"CloudFileContextMenu.xml", pt);
}

void MainFrame::OnMenuCommand(const std::wstring& item, LPARAM owner) {
  if (HandleCommonMenuCommand(item)) return;
  if (item == L"menu.user.logout" || item == L"menu.user.disconnect") OnUserMenu(item, owner);
}

LRESULT MainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  bHandled = TRUE;
  int code = Code(wParam);
  switch (uMsg) {
    case kMsgUserAdded:
      ReloadUsers();
      break;
    case WM_CREATE_LOCAL_USERS_RESULT:
      ReloadUsers();
      if (code != 0) ShowErrorBox(m_hWnd, Tr(L"批量导入用户失败"));
      break;
    case WM_MODIFY_RDP_PORT_RESULT:
      EndSettingsBusy();
      ShowErrorBox(m_hWnd, Tr(wParam == 1 ? L"修改远程端口成功" : L"修改远程端口失败"),
                   wParam == 1 ? 1 : 0);
      break;
    case WM_RESTORE_RDP_PORT_RESULT:
      EndSettingsBusy();
      if (wParam == 1) {
        if (CControlUI* port = m_PaintManager.FindControl(L"edit.remote.port"))
          port->SetText(std::to_wstring(kDefaultRdpPort).c_str());
      }
      ShowErrorBox(m_hWnd, Tr(wParam == 1 ? L"重置远程端口成功" : L"重置远程端口失败"),
                   wParam == 1 ? 1 : 0);
      break;
    case WM_CONTROL_SERVICE_RESULT: {
      EndSettingsBusy();
      bool start = lParam == 1;
      if (wParam == 1) {
        SetServiceSwitch(start);
        ShowErrorBox(m_hWnd, Tr(start ? L"远程服务已启动" : L"远程服务已停止"), 1);
      } else {
        ShowErrorBox(m_hWnd, Tr(start ? L"启动远程服务失败" : L"停止远程服务失败"));
      }
      break;
    }
    case WM_APPS_BY_GROUP_RESULT:
      OnAppsResult(code);
      break;
    case WM_CREATE_APP_RESULT:
      ShowApplications();
      if (code == 0)
        ShowErrorBox(m_hWnd, Tr(L"创建应用成功"), 1);
      else
        ShowErrorBox(m_hWnd, Tr(code == -2 ? L"上传应用配置文件失败" : L"创建应用失败"));
      break;
    case WM_DELETE_APP_RESULT:
      ShowApplications();
      if (code != 0) ShowErrorBox(m_hWnd, CodeText(L"删除应用失败", code));
      break;
    case WM_DELETE_USERS_RESULT:
      if (code != 0) ShowErrorBox(m_hWnd, CodeText(L"删除用户失败", code));
      break;
    case WM_APP_NAME_UPDATED:
      ShowApplications();
      // The first message carries the new name (lParam); the second the result.
      if (lParam == 0 && code != 0) ShowErrorBox(m_hWnd, CodeText(L"修改应用名称失败", code));
      break;
    case kMsgRenameApp:
      if (wParam) {
        session_->UpdateSoftwareName(m_hWnd, reinterpret_cast<const wchar_t*>(wParam),
                                     static_cast<std::int32_t>(lParam));
      }
      break;
    default:
      return MainFrameBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }
  return 0;
}

}  // namespace zelt::app
