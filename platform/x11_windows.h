// The top-level windows of the X display, the stand-in for FindWindowW, EnumWindows and
// GetWindowThreadProcessId. Each call opens its own connection to the display that DISPLAY
// names, reads the window list and closes it again; no state is kept and any thread may call.
// Without a display, or when the display does not answer in time, there are no windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

struct TopLevelWindow {
  std::uint32_t id = 0;
  std::string title;      // UTF-8: _NET_WM_NAME, else WM_NAME
  std::string res_name;   // WM_CLASS, first part (instance)
  std::string res_class;  // WM_CLASS, second part (class)
  std::uint32_t pid = 0;  // _NET_WM_PID; 0 when the window does not say
};

// How long one listing may wait for the display in all.
inline constexpr int kWindowListTimeoutMs = 3000;

// The client windows the window manager lists (_NET_CLIENT_LIST_STACKING, else
// _NET_CLIENT_LIST), else the root window's children; topmost (or newest) first.
std::vector<TopLevelWindow> ListTopLevelWindows(int timeout_ms = kWindowListTimeoutMs);

}  // namespace zelt::platform
