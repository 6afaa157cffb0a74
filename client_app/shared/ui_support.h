// What every window of both programs uses: texts in the interface language, typed look-ups of
// controls by name, the program-wide state (titles, login flags), the message boxes, the tray
// menu, bringing a window to the front, opening a folder and starting the program again.
// Window thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/custom_controls.h"

class User;

namespace zelt::app {

using namespace DuiLib;

// The text in the interface language. The programs write their texts in Chinese; the English
// table maps each Chinese text to its English one, so in "zh_cn" a text shows unchanged.
std::wstring Tr(const std::wstring& text);

// Controls by name and kind; nullptr when missing or of another kind.
template <typename T>
T* Find(CPaintManagerUI& pm, const wchar_t* name) {
  return dynamic_cast<T*>(pm.FindControl(name));
}
template <typename T>
T* Find(CPaintManagerUI& pm, const std::wstring& name) {
  return Find<T>(pm, name.c_str());
}
inline CControlUI* Find(CPaintManagerUI& pm, const std::wstring& name) {
  return pm.FindControl(name.c_str());
}

void SetVisible(CControlUI* control, bool visible);
// Drops every character of an edit's text but digits (and '.' when `dots`), caret to the end.
void KeepDigits(CEditUI* edit, bool dots = false);
// Sets a label's text (and colour when not 0) and shows it.
void ShowText(CControlUI* control, const std::wstring& text, DWORD color = 0);

// Colours the windows use.
inline constexpr DWORD kColorOnline = 0xFF56B78B;
inline constexpr DWORD kColorOffline = 0xFFFF1616;
inline constexpr DWORD kColorPairOk = 0xFF00A870;
inline constexpr DWORD kColorPairFailed = 0xFFF66767;
inline constexpr DWORD kColorPairIdle = 0xFF868686;

// A switch button's image, on and off.
inline constexpr const wchar_t* kSwitchOnImage = L"file='png\\kg_open.png'";
inline constexpr const wchar_t* kSwitchOffImage = L"file='png\\kg_close.png'";

// Window styles the programs create their windows with.
inline constexpr DWORD kStyleLogin = 0x96C80000;
inline constexpr DWORD kStyleMessageBox = 0x96C80000;
inline constexpr DWORD kStyleDialog = 0x86C80000;
inline constexpr DWORD kStyleMain = 0x10030000;
inline constexpr DWORD kExStyleMain = 0x00060000;

// Program-wide state (one copy per program).
struct ProgramState {
  std::wstring login_title;
  std::wstring main_title;
  bool fresh_start = false;
  bool remember = false;
  bool auto_login = false;
  bool engine_online = false;
  int app_open = 0;             // client: 1 while a remote application runs
  bool first_app_fetch = true;  // client: passed to the first catalogue request
  std::wstring executable;      // the program to start again on logout and restart
};
ProgramState& Program();

// Starts the program's own executable again with these arguments (no shell); tests replace it.
void StartProgramAgain(const std::vector<std::string>& args);
void SetStartProgramHook(std::function<void(const std::vector<std::string>&)> hook);

// Opens a folder in the desktop's file manager ("xdg-open"), without a shell.
void OpenFolder(const std::wstring& path);
void SetOpenFolderHook(std::function<void(const std::wstring&)> hook);

// Brings a window to the front, shows it and gives it the focus.
void BringToFront(CWindowWnd& window);

// The message boxes every window shows: MsgBox with mode and value, the error box (MsgBox2,
// value 0) and the about box. Modal, owned by `owner`; the result is the code the box closed
// with.
UINT ShowMessageBox(HWND owner, const std::wstring& text, int mode = 0, int value = 0);
UINT ShowErrorBox(HWND owner, const std::wstring& text, int value = 0);
UINT ShowAboutBox(HWND owner, const std::wstring& text);

// Opens the tray menu "TrayMenu.xml" at the cursor for a window (told whether it is visible).
void OpenTrayMenu(CPaintManagerUI& pm, bool window_visible, User* session);

// The menu command name of message 3027, freed here; empty when wParam or lParam is 0.
std::wstring TakeMenuCommand(WPARAM wparam, LPARAM lparam);

// "<appdata>/ZELT-RDS/Log".
std::wstring LogFolder();

}  // namespace zelt::app
