// MainFrameBase: what the main windows of both programs share after the login. The skin
// "MainFrame.xml" with its shadow, the tray icon and the tray menu with its common commands
// (log folder, about, settings, network diagnosis, show or hide, logout, restart, exit), the
// minute's network check and the status line it updates, the title-bar buttons, the close
// handling (the close button hides; 129 ends the program; a close by the software removes the
// tray icon and starts the program again after a logout or restart) and the rounded frame that
// follows the size. Each program's MainFrame derives from it and adds its pages.
// Window thread only; created with new by the start-up, a main window deletes itself when its
// window is gone, which ends the message loop.
#pragma once

#include <string>

#include "client_app/shared/frame_window.h"

class User;
class BrookNestTunnel;

namespace zelt::app {

class MainFrameBase;

// Creates and shows a main window made with new (the start-up's second step); without a window
// it is deleted and the message loop told to end.
void ShowMainFrame(MainFrameBase* frame);

// The engine's answer about the tunnel service ("code|text"): the code (-1 without one) and
// the text.
void SplitEngineStatus(const std::wstring& status, int* code, std::wstring* text);

class MainFrameBase : public FrameWindow {
 public:
  MainFrameBase(User* session, BrookNestTunnel* tunnel);
  ~MainFrameBase() override;

 protected:
  CDuiString GetSkinFile() override { return L"MainFrame.xml"; }
  void InitWindow() override;
  // The title bar's menu, close and minimise buttons.
  void OnClick(TNotifyUI& msg) override;
  void OnTimer(TNotifyUI& msg) override;
  // The messages both programs handle the same way (wake, tray icon, menu command, network
  // check, a second login of the account); any other leaves bHandled FALSE.
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

  // A menu command (tray menu or a context menu of the window); `owner` is the menu's owner.
  virtual void OnMenuCommand(const std::wstring& item, LPARAM owner) = 0;
  // Shows the engine's state in "label.show.status".
  virtual void ShowEngineStatus() = 0;
  // Runs before the program ends, logs out or restarts (the client ends its tunnels here).
  virtual void BeforeSoftwareClose() {}

  // The tray-menu commands both main windows share; false for any other command.
  bool HandleCommonMenuCommand(const std::wstring& item);
  // Logout (1: the login history notes it), exit (2) or restart (4), after BeforeSoftwareClose.
  void CloseSoftware(int how);
  // Shows page `index` of "Tabs".
  void SelectPage(int index);
  // Gives the focus to the hidden "button.hide", so no visible control shows a focus frame.
  void FocusHideButton();
  // Starts the minute's network check.
  void StartNetCheck();
  void ShowStatus(const std::wstring& text, DWORD color);

  User* session_;            // not owned
  BrookNestTunnel* tunnel_;  // not owned
  CTrayIcon tray_;
};

}  // namespace zelt::app
