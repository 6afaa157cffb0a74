// The four modal dialogs of the server's main window: AddUserBox creates one local account,
// AppListBox deletes published applications, AuthUserListBox chooses the users bound to one
// application and RenameBox changes an application's display name. Each is created for one use
// by the Open function below, shown modally and owned by it. Window thread only; library
// results arrive as window messages.
#pragma once

#include <cstdint>
#include <string>

#include "client_app/shared/frame_window.h"

class User;

namespace zelt::app {

class CCloudAppsLayoutUI;
class CCloudUsersLayoutUI;

// Each returns the code the dialog closed with (1 done, 2 cancelled, 0 not shown).
UINT OpenAddUserBox(HWND owner, User* session);
UINT OpenAppListBox(HWND owner, User* session);
UINT OpenAuthUserListBox(HWND owner, User* session, const std::wstring& app_name);
UINT OpenRenameBox(HWND owner, const std::wstring& current_name, std::int32_t cloud_id);

// Why a name typed into the add-user window is refused ("" when it may be created): too long,
// not beginning with the group, or holding a blank or a quotation mark.
std::wstring CheckNewUserName(const std::wstring& name, const std::wstring& group);

class AddUserBox : public FrameWindow {
 public:
  explicit AddUserBox(User* session) : session_(session) {}

 protected:
  CDuiString GetSkinFile() override { return L"AddUserBox.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;

 private:
  void CreateAccount();
  void Fail(const std::wstring& text);
  void SetBusy(bool busy);
  User* session_;  // not owned
};

class AppListBox : public FrameWindow {
 public:
  explicit AppListBox(User* session) : session_(session) {}

 protected:
  CDuiString GetSkinFile() override { return L"AppsListBox.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;

 private:
  void DeleteChecked();
  User* session_;                       // not owned
  CCloudAppsLayoutUI* apps_ = nullptr;  // owned by the window's tree
};

class AuthUserListBox : public FrameWindow {
 public:
  AuthUserListBox(User* session, std::wstring app_name)
      : session_(session), app_name_(std::move(app_name)) {}

  int row_count() const { return row_count_; }
  int checked_count() const { return checked_count_; }

 protected:
  CDuiString GetSkinFile() override { return L"AuthUserListBox.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  void OnBoundUsers(int code);
  void OnSaved(int code);
  void UpdateSelectAll();
  User* session_;  // not owned
  std::wstring app_name_;
  int row_count_ = 0;
  int checked_count_ = 0;
  CCloudUsersLayoutUI* users_ = nullptr;  // owned by the window's tree
};

class RenameBox : public FrameWindow {
 public:
  RenameBox(std::wstring current_name, std::int32_t cloud_id)
      : current_name_(std::move(current_name)), cloud_id_(cloud_id) {}

 protected:
  CDuiString GetSkinFile() override { return L"RenameBox.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;

 private:
  void Rename();
  std::wstring current_name_;
  std::int32_t cloud_id_;
};

}  // namespace zelt::app
