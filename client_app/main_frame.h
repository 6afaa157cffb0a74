// MainFrame: the client's main window after the login. Three pages: the user's port tunnels
// (list, details, switches, per-pair status), the four scene tunnels and the applications bound
// to the user as tiles, which open through a tunnel in the RDP client. The tray icon and menu,
// the minute's network check and the close handling come from MainFrameBase; before the program
// ends, logs out or restarts, every tunnel is ended. Window thread only; created with new by the
// start-up, it deletes itself when its window is gone, which ends the message loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_app/shared/main_frame_base.h"
#include "store/records.h"

class User;
class BrookNestTunnel;

namespace zelt::app {

class CCloudTunnelLayoutUI;

// One scene tunnel kind and the infix of its controls.
struct SceneKind {
  int kind;
  int server_port;
  int client_port;
  const wchar_t* infix;   // "3389", "ssh", "sqlserver", "mysql"
  const wchar_t* button;  // its switch
};
const std::vector<SceneKind>& SceneKinds();
const SceneKind* SceneByKind(int kind);

// "连接状态: " texts of a pair's connection type, and their colour.
std::wstring ConnTypeText(int type);
DWORD ConnTypeColor(int type);

// Registers the client's control classes with the window factory (both lists).
void RegisterClientControls();

// Creates and shows the main window (the start-up's second step).
void OpenMainFrame(User* session, BrookNestTunnel* tunnel);

class MainFrame : public MainFrameBase {
 public:
  MainFrame(User* session, BrookNestTunnel* tunnel);

  // The row shown in the details (tests).
  int selected_row() const { return selected_row_; }

 protected:
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  void OnMenu(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnMenuCommand(const std::wstring& item, LPARAM owner) override;
  void OnTimer(TNotifyUI& msg) override;
  void ShowEngineStatus() override;
  void BeforeSoftwareClose() override;

 private:
  void OnWindowInit();
  void FetchApplications();
  void StartSwitchedOnScenes();
  void StartSwitchedOnTunnels();

  // Tunnels.
  void ReloadTunnelList();
  void SelectTunnelRow(int row);
  int RowOfTunnel(std::int64_t id);
  bool ConnectPair(const zelt::store::TunnelInfo& tunnel, int pair);
  void OnTunnelSwitch(CControlUI* button);
  void OnDeleteTunnel(CControlUI* button);
  void OnTunnelEdited(int row, const std::wstring& text);
  void OnCloudTunnelsFetched(int code);
  void OnConnTypeResult(WPARAM ok, const std::wstring& text);
  void OnConnType3Result(WPARAM ok, const std::wstring& text);
  void OnConnType2Result(WPARAM ok, const std::wstring& text);
  void DisconnectAllTunnels();
  // Adds the tunnels of the chosen text files (tunnel_import.h) and sums up what happened.
  void ImportTunnelFiles(const std::vector<std::wstring>& files);

  // Scenes.
  void OnSceneConnected(WPARAM from_scene_window, const std::string& text);
  void OnSceneSwitch(const SceneKind& kind, CControlUI* button);

  // Applications.
  void OnAppList(int code);
  void OnAppSwitch(CControlUI* button);
  void OnAddTunnelResult(int code, const std::wstring& text);
  void OnRemoteAppState(int state, const std::wstring& text);
  void CloseAppConnection(bool end_process);
  void SetAppSwitch(std::int64_t id, bool on);
  void CleanAppCache(CControlUI* owner);

  void CopyToClipboard(const std::wstring& text);
  std::string PeerName(const std::wstring& server_id) const;

  int selected_row_ = 0;
  CCloudTunnelLayoutUI* tunnel_list_ = nullptr;  // owned by the window's tree
};

}  // namespace zelt::app
