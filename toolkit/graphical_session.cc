#include "toolkit/graphical_session.h"

#include <cstdlib>
#include <string_view>

namespace DuiLib {

namespace {

bool Set(const char* value) { return value && *value; }

}  // namespace

bool HasGraphicalSession(const char* qpa_platform, const char* display,
                         const char* wayland_display) {
  if (!Set(qpa_platform)) return Set(display) || Set(wayland_display);
  std::string_view list(qpa_platform);
  while (!list.empty()) {
    size_t end = list.find(';');
    std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    std::string_view plugin = entry.substr(0, entry.find(':'));
    if (plugin.empty()) continue;
    if (plugin == "xcb") {
      if (Set(display)) return true;
    } else if (plugin.substr(0, 7) == "wayland") {
      if (Set(wayland_display)) return true;
    } else {
      // offscreen, minimal, vnc, linuxfb, eglfs draw without a display server; one we do not
      // know is Qt's to judge.
      return true;
    }
  }
  return false;
}

bool HasGraphicalSession() {
  return HasGraphicalSession(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                             std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace DuiLib
