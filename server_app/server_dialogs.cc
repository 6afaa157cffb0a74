#include "server_app/server_dialogs.h"

#include <cstdio>
#include <memory>

#include "common/library_constants.h"
#include "common/rdp_password.h"
#include "common/settings.h"
#include "common/text.h"
#include "server/local_users.h"
#include "server_app/checkbox_lists.h"
#include "server_app/server_messages.h"
#include "session/user.h"

namespace zelt::app {

namespace {

constexpr DWORD kStyleRename = 0x96C80000;
constexpr size_t kMaxUserNameLength = 16;
constexpr size_t kMaxAppNameLength = 20;

// Creates the dialog owned by `owner` with its title, centres and shows it modally.
template <typename Box>
UINT ShowBox(Box& box, HWND owner, const std::wstring& title, DWORD style = kStyleDialog) {
  if (!box.Create(owner, title.c_str(), style & ~WS_VISIBLE, 0)) return 0;
  box.CenterWindow();
  return box.ShowModal();
}

bool IsRow(const TNotifyUI& msg, const wchar_t* name) {
  return msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender && msg.pSender->GetName() == name;
}

}  // namespace

UINT OpenAddUserBox(HWND owner, User* session) {
  AddUserBox box(session);
  return ShowBox(box, owner, Tr(L"添加用户"));
}

UINT OpenAppListBox(HWND owner, User* session) {
  AppListBox box(session);
  return ShowBox(box, owner, Tr(L"删除应用"));
}

UINT OpenAuthUserListBox(HWND owner, User* session, const std::wstring& app_name) {
  AuthUserListBox box(session, app_name);
  return ShowBox(box, owner, Tr(L"权限设置"));
}

UINT OpenRenameBox(HWND owner, const std::wstring& current_name, std::int32_t cloud_id) {
  RenameBox box(current_name, cloud_id);
  return ShowBox(box, owner, L"", kStyleRename);
}

std::wstring CheckNewUserName(const std::wstring& name, const std::wstring& group) {
  if (name.size() > kMaxUserNameLength) return Tr(L"用户名最长不超过16位");
  if (name.compare(0, group.size(), group) != 0 || name.size() < group.size())
    return Tr(L"格式错误，用户名必须以组名开头[示例: ") + group + L"001]";
  // A blank or a quotation mark would reach the account tools and the Remote Desktop client's
  // command line; such names are refused before anything is made.
  if (name.find_first_of(L" \"'") != std::wstring::npos) return Tr(L"用户名不能包含空格或引号");
  return {};
}

// ---- AddUserBox ----

void AddUserBox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && msg.pSender &&
      msg.pSender->GetName() == L"edit.add.user.name") {
    auto* edit = dynamic_cast<CEditUI*>(msg.pSender);
    std::wstring text = msg.pSender->GetText();
    std::wstring kept;
    for (wchar_t c : text) {
      if (c >= 0x20 && c <= 0x7D) kept += c;
    }
    if (kept != text && edit) {
      edit->SetText(kept.c_str());
      edit->SetSel(static_cast<long>(kept.size()), static_cast<long>(kept.size()));
    }
  }
  FrameWindow::Notify(msg);
}

void AddUserBox::SetBusy(bool busy) {
  for (const wchar_t* name : {L"button.ok", L"button.cancel"}) {
    if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetEnabled(!busy);
  }
  SetVisible(m_PaintManager.FindControl(L"panel.loading"), busy);
}

void AddUserBox::Fail(const std::wstring& text) {
  ShowText(m_PaintManager.FindControl(L"label.err.msg"), text, kColorOffline);
  SetBusy(false);
}

void AddUserBox::CreateAccount() {
  SetBusy(true);
  SetVisible(m_PaintManager.FindControl(L"label.err.msg"), false);
  CControlUI* edit = m_PaintManager.FindControl(L"edit.add.user.name");
  std::wstring name = edit ? std::wstring(edit->GetText()) : std::wstring();
  std::wstring group = session_->GetGroup();
  std::wstring problem = CheckNewUserName(name, group);
  if (!problem.empty()) {
    Fail(problem);
    return;
  }
  std::wstring password;
  bool existed = false;
  if (!zelt::common::DeriveRdpPassword(group, name, &password) ||
      !AddUser(nullptr, name, password, existed)) {
    Fail(Tr(L"新建用户失败"));
    return;
  }
  AddUserToRemoteGroup(name);
  if (existed) {
    Fail(Tr(L"当前用户已存在"));
    return;
  }
  session_->CreateUser(name);
  ::SendMessageW(GetOwnerHWND(), kMsgUserAdded, 1, 0);
  Close(IDOK);
}

void AddUserBox::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"button.ok") {
    CreateAccount();
  } else if (name == L"button.cancel" || name == L"button.close") {
    Close(IDCANCEL);
  }
  FrameWindow::OnClick(msg);
}

// ---- AppListBox ----

void AppListBox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    apps_ = Find<CCloudAppsLayoutUI>(m_PaintManager, L"cloud.apps.layout");
    std::vector<std::wstring> names;
    for (User::AppInfoMeta* app : session_->GetAppsList()) {
      names.push_back(app->app_name);
      delete app;
    }
    if (apps_) apps_->Fill(names);
  } else if (IsRow(msg, L"cloud.apps.list.item") && apps_) {
    apps_->ToggleAt(msg.pSender, msg.ptMouse);
  }
  FrameWindow::Notify(msg);
}

void AppListBox::DeleteChecked() {
  std::vector<SelectAppItem> checked = apps_ ? apps_->CheckedRows() : std::vector<SelectAppItem>{};
  if (checked.empty()) {
    ShowErrorBox(m_hWnd, Tr(L"请先选择要删除的应用"));
    return;
  }
  std::vector<std::wstring> names;
  for (const SelectAppItem& item : checked) {
    if (item.name.empty()) continue;
    names.push_back(item.name);
    std::int32_t cloud_id = session_->GetCloudAppID(item.name);
    if (cloud_id > 0) {
      std::wstring icon =
          zelt::common::ProgramDataFolder() + L"/" + std::to_wstring(cloud_id) + L".ico";
      std::remove(ws2s(icon).c_str());
    }
  }
  session_->DeleteApp(GetOwnerHWND(), names);
  Close(IDOK);
}

void AppListBox::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"button.ok") {
    DeleteChecked();
  } else if (name == L"button.cancel" || name == L"button.close") {
    Close(IDCANCEL);
  }
  FrameWindow::OnClick(msg);
}

// ---- AuthUserListBox ----

void AuthUserListBox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    row_count_ = checked_count_ = 0;
    users_ = Find<CCloudUsersLayoutUI>(m_PaintManager, L"cloud.users.layout");
    SetVisible(m_PaintManager.FindControl(L"panel.show.users"), false);
    SetVisible(m_PaintManager.FindControl(L"panel.show.users.loading"), true);
    session_->GetAppBindUsers(m_hWnd, app_name_);
  } else if (IsRow(msg, L"cloud.users.list.item") && users_) {
    if (users_->ToggleAt(msg.pSender, msg.ptMouse)) {
      auto* row = dynamic_cast<CListTextElementExUI*>(msg.pSender);
      checked_count_ += row && row->IsChecked() ? 1 : -1;
      UpdateSelectAll();
    }
  }
  FrameWindow::Notify(msg);
}

void AuthUserListBox::UpdateSelectAll() {
  if (auto* all = Find<COptionUI>(m_PaintManager, L"checkbox.selected.all"))
    all->Selected(checked_count_ == row_count_, false);
}

void AuthUserListBox::OnBoundUsers(int code) {
  SetVisible(m_PaintManager.FindControl(L"panel.show.users"), true);
  SetVisible(m_PaintManager.FindControl(L"panel.show.users.loading"), false);
  if (code != 0) {
    ShowErrorBox(m_hWnd, Tr(L"获取用户列表失败 [code:") + std::to_wstring(code) + L"]");
    return;
  }
  std::vector<User::AuthUserInfo> bound = session_->getAuthUsers();
  std::vector<SelectAppItem> rows;
  for (const std::wstring& name : session_->GetUsersFromDB()) {
    bool checked = false;
    for (const User::AuthUserInfo& b : bound) checked = checked || b.username == name;
    rows.push_back({name, checked});
  }
  row_count_ = static_cast<int>(rows.size());
  checked_count_ = 0;
  for (const SelectAppItem& r : rows) checked_count_ += r.checked ? 1 : 0;
  UpdateSelectAll();
  if (users_) users_->Fill(rows);
}

void AuthUserListBox::OnSaved(int code) {
  if (code == 0) {
    Close(IDOK);
    return;
  }
  if (CControlUI* ok = m_PaintManager.FindControl(L"button.ok")) ok->SetEnabled(true);
  ShowErrorBox(m_hWnd, Tr(L"设置权限失败 [code:") + std::to_wstring(code) + L"]");
}

void AuthUserListBox::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"checkbox.selected.all") {
    // The click comes before the box changes: the rows take the state it is about to show.
    auto* all = dynamic_cast<COptionUI*>(msg.pSender);
    bool on = all && !all->IsSelected();
    if (users_) users_->SelectAll(on);
    checked_count_ = on ? row_count_ : 0;
  } else if (name == L"button.ok") {
    std::vector<std::wstring> names;
    if (users_) {
      for (const SelectAppItem& item : users_->CheckedRows()) {
        if (!item.name.empty()) names.push_back(item.name);
      }
    }
    // A second press while the first is on its way would bind twice.
    msg.pSender->SetEnabled(false);
    if (names.empty())
      session_->UnBindAllUsers(m_hWnd, app_name_);
    else
      session_->SetUserAuth(m_hWnd, app_name_, names);
  } else if (name == L"button.cancel" || name == L"button.close") {
    Close(IDCANCEL);
  }
  FrameWindow::OnClick(msg);
}

LRESULT AuthUserListBox::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                             BOOL& bHandled) {
  int code = static_cast<int>(static_cast<long long>(wParam));
  bHandled = TRUE;
  if (uMsg == WM_APP_BIND_USERS_RESULT) {
    OnBoundUsers(code);
  } else if (uMsg == WM_UNBIND_ALL_USERS_RESULT || uMsg == WM_SET_USER_AUTH_RESULT) {
    OnSaved(code);
  } else {
    return FrameWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }
  return 0;
}

// ---- RenameBox ----

void RenameBox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    if (CControlUI* edit = m_PaintManager.FindControl(L"edit.rename"))
      edit->SetText(current_name_.c_str());
  } else if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender &&
             msg.pSender->GetName() == L"edit.rename") {
    Rename();
  }
  FrameWindow::Notify(msg);
}

void RenameBox::Rename() {
  CControlUI* edit = m_PaintManager.FindControl(L"edit.rename");
  CControlUI* error = m_PaintManager.FindControl(L"label.err.msg");
  std::wstring name = edit ? std::wstring(edit->GetText()) : std::wstring();
  trim(name, ' ');
  const wchar_t* problem = nullptr;
  if (name.empty())
    problem = L"应用名称不能为空";
  else if (name.size() > kMaxAppNameLength)
    problem = L"应用名称长度不能超过20个字符";
  if (problem) {
    ShowText(error, Tr(problem), kColorOffline);
    if (edit) edit->SetFocus();
    return;
  }
  SetVisible(error, false);
  ::SendMessageW(GetOwnerHWND(), kMsgRenameApp, reinterpret_cast<WPARAM>(name.c_str()),
                 static_cast<LPARAM>(cloud_id_));
  Close(IDOK);
}

void RenameBox::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"button.ok") {
    Rename();
  } else if (name == L"button.cancel" || name == L"button.close") {
    Close(IDCANCEL);
  }
  FrameWindow::OnClick(msg);
}

}  // namespace zelt::app
