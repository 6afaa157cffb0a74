// The settings window and the network diagnosis window of both programs, and how a window opens
// them (modal, owned by the opener, centred). Window thread only; each window is owned by the
// function that shows it.
#pragma once

#include <string>
#include <vector>

#include "client_app/shared/frame_window.h"

class User;

namespace zelt::app {

// Settings of section "Settings" in config.ini that the two windows read besides the keys of
// the settings window: the two addresses the diagnosis checks.
inline constexpr const wchar_t* kDiagnosisUrl1Key = L"DiagnosisUrl1";
inline constexpr const wchar_t* kDiagnosisUrl2Key = L"DiagnosisUrl2";
inline constexpr const wchar_t* kDefaultDiagnosisUrl1 = L"https://www.example.com/";
inline constexpr const wchar_t* kDefaultDiagnosisUrl2 = L"http://www.example.org/";

UINT OpenSettingBox(HWND owner, User* session);
UINT OpenNetworkDiagnosisBox(HWND owner, User* session);

class SettingBox : public FrameWindow {
 public:
  explicit SettingBox(User* session);

 protected:
  CDuiString GetSkinFile() override { return L"SettingBox.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  void OnWindowInit();
  void SwitchService(bool on);
  User* session_;  // not owned
};

class NetworkDiagnosisBox : public FrameWindow {
 public:
  explicit NetworkDiagnosisBox(User* session);

 protected:
  CDuiString GetSkinFile() override { return L"NetworkDiagnosisBox.xml"; }
  void OnClick(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  User* session_;  // not owned
  std::wstring urls_[2];
  std::wstring hosts_[2];
};

// The service wrapper program beside the executable, its service name, and the command lines
// the settings window runs (each an argument vector, run in order on a worker thread, each
// after the previous one ended, 100 ms apart).
std::wstring ServiceWrapperPath();
std::vector<std::vector<std::string>> ServiceCommands(bool on, const std::string& wrapper,
                                                      const std::string& executable);

// The XDG autostart entry of the program ("~/.config/autostart/<name>.desktop"), written or
// removed with the startup switch. True on success.
std::string AutostartEntryPath();
bool WriteAutostartEntry(bool on, const std::wstring& executable);

}  // namespace zelt::app
