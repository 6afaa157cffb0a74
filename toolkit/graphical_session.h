// Whether this process can show windows, asked before Qt starts: Qt aborts the program when its
// platform plugin finds no display, so the programs ask first and explain instead. Pure
// functions of the environment, any thread.
#pragma once

namespace DuiLib {

// From QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY of this process.
bool HasGraphicalSession();

// `qpa_platform` is QT_QPA_PLATFORM (a ";"-separated list of plugins to try, each possibly with
// ":" options); a plugin that draws without a display server (offscreen, minimal, vnc, linuxfb,
// eglfs, ...) needs nothing more, xcb needs a display, wayland a Wayland display. Null and empty
// values count as unset; a plugin we do not know is left to Qt.
bool HasGraphicalSession(const char* qpa_platform, const char* display,
                         const char* wayland_display);

}  // namespace DuiLib
