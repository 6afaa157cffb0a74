// The messages the programs' windows send one another (the library's own messages are in
// common/library_constants.h). Numbers differ between the client and the server program where
// their libraries' catalogues would collide. Plain constants; any thread may read them.
#pragma once

#include "common/library_constants.h"
#include "toolkit/custom_controls.h"

namespace zelt::app {

// Posted by a later start of the program to the running one's login or main window.
inline constexpr UINT kMsgWakeInstance = 34768;
// Tray icon and menu commands (the toolkit posts them).
inline constexpr UINT kMsgTrayIcon = DuiLib::UIMSG_TRAYICON;      // 3025
inline constexpr UINT kMsgMenuCommand = DuiLib::UIMSG_MENUCLICK;  // 3027

#if ZELT_SERVER_LIB
// A message box's restart button, to the box's parent.
inline constexpr UINT kMsgRestartNow = 2527;
// The settings window asks its owner to restart.
inline constexpr UINT kMsgSettingRestart = 2031;
#else
inline constexpr UINT kMsgRestartNow = 2531;
// Tunnel dialogs and the scene window to the main window.
inline constexpr UINT kMsgTunnelListChanged = 2036;  // wParam 2, lParam row to select
inline constexpr UINT kMsgSceneConnected = 2037;     // wParam 0 or 1, lParam narrow text
inline constexpr UINT kMsgTunnelEdited = 2041;       // wParam row, lParam wide edit text
#endif

// The message-box modes and values.
inline constexpr int kBoxModeMessage = 0;
inline constexpr int kBoxModeRestart = 1;

}  // namespace zelt::app
