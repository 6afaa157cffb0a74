// LoginFrame: the login window of both programs. It starts the tunnel engine with the typed
// group, user name and password (the engine's account login), waits for the engine's status
// message, keeps the login history (remember the password, log in automatically) and carries
// the tray icon until the main window takes over. Shown modally by the start-up; closes with 1
// when the login succeeded. Window thread only; owned by the start-up.
#pragma once

#include <memory>
#include <string>

#include "client_app/shared/frame_window.h"

class User;
class BrookNestTunnel;
class LoginModule;

namespace zelt::app {

// The text shown for an engine status code (both programs' table).
std::wstring LoginErrorText(int code);

class EngineStarter;

class LoginFrame : public FrameWindow {
 public:
  LoginFrame(bool switch_flag, int auto_value, User* session, BrookNestTunnel* tunnel);
  ~LoginFrame() override;

  LoginModule* login_module() const { return login_.get(); }
  CTrayIcon& tray() { return tray_; }

 protected:
  CDuiString GetSkinFile() override { return L"LoginFrame.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  void OnWindowInit();
  void StartLogin();
  void ShowForm();
  void ShowWaitingPage();
  void OnEngineStatus(int code);
  void OnMenuCommand(const std::wstring& item);
  // The label that shows messages: "label.tip" (client), "label.err.msg" (server).
  CControlUI* MessageLabel();

  bool switch_flag_;         // kept; no further effect
  int auto_value_;           // kept; no further effect
  User* session_;            // not owned
  BrookNestTunnel* tunnel_;  // not owned
  std::unique_ptr<LoginModule> login_;
  CTrayIcon tray_;
  std::unique_ptr<EngineStarter> starter_;  // runs the engine starts; joined when the window goes
};

}  // namespace zelt::app
