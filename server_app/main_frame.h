// MainFrame: the server's main window after the administrator's login. Three pages in "Tabs":
// the local users this system made (check-box list, add one, import a file, delete, log off or
// disconnect a session), the published applications as tiles (publish from a shortcut, delete,
// bind users, rename) and the Remote Desktop host (port, service) with logout, restart and
// exit. It applies the host settings when it opens; the tray icon and menu, the minute's network
// check and the close handling come from MainFrameBase. Window thread only; created with new by
// the start-up, it deletes itself when its window is gone, which ends the message loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_app/shared/main_frame_base.h"

class User;
class BrookNestTunnel;

namespace zelt::app {

class CCloudFilesLayoutUI;
class CShowNasLayoutUI;

// Registers the server's control classes with the window factory.
void RegisterServerControls();

// Creates and shows the main window (the start-up's second step).
void OpenMainFrame(User* session, BrookNestTunnel* tunnel);

// The port check of the settings page: the message for a typed port, or "" when the port may
// be set. `current`: the port in use now; `in_use`: whether the typed port is taken.
std::wstring CheckRemotePort(int port, int current, bool in_use, bool* already_set);

class MainFrame : public MainFrameBase {
 public:
  MainFrame(User* session, BrookNestTunnel* tunnel);

 protected:
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  void OnMenu(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnMenuCommand(const std::wstring& item, LPARAM owner) override;
  void ShowEngineStatus() override;

 private:
  void OnWindowInit();
  void ApplyHostSettings();

  // Users.
  void ReloadUsers();
  void ShowUserCount();
  void ImportUsers();
  void DeleteCheckedUsers();
  void OnUserMenu(const std::wstring& item, LPARAM owner);

  // Applications.
  void FetchApplications();
  void ShowApplications();
  void OnAppsResult(int code);
  void AddApplication();
  void ShowAppsLoading(const std::wstring& text);
  bool TileData(CControlUI* button, std::wstring* name, std::int32_t* cloud_id,
                std::wstring* shown);

  // Host settings.
  void ShowSettingsPage();
  void SetServiceSwitch(bool on);
  void SetSettingsBusy(const std::wstring& text);
  void EndSettingsBusy();
  void ModifyPort();
  void RestorePort();
  void SwitchService(CControlUI* button);

  CCloudFilesLayoutUI* users_ = nullptr;  // owned by the window's tree
  CShowNasLayoutUI* apps_ = nullptr;      // owned by the window's tree
};

}  // namespace zelt::app
