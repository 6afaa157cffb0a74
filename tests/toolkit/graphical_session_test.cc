// Whether a program can show windows, from the Qt platform setting and the displays it names.
#include "toolkit/graphical_session.h"

#include <gtest/gtest.h>

namespace zelt::test {
namespace {

TEST(GraphicalSessionTest, PlatformAndDisplaysDecide) {
  struct Case {
    const char *platform, *display, *wayland;
    bool can;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "", "", false},
      {nullptr, ":0", nullptr, true},
      {nullptr, nullptr, "wayland-0", true},
      {"offscreen", nullptr, nullptr, true},
      {"minimal", "", "", true},
      {"vnc:size=800x600", nullptr, nullptr, true},
      {"xcb", nullptr, nullptr, false},
      {"xcb", nullptr, "wayland-0", false},
      {"xcb", ":1", nullptr, true},
      {"xcb:nograb", ":1", nullptr, true},
      {"wayland", ":0", nullptr, false},
      {"wayland-egl", nullptr, "wayland-1", true},
      {"wayland;xcb", ":0", nullptr, true},
      {"wayland;xcb", nullptr, nullptr, false},
      {"wayland;offscreen", nullptr, nullptr, true},
      {";", nullptr, nullptr, false},
      {"someplugin", nullptr, nullptr, true},  // Qt's to judge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform ? c.platform : "(unset)") +
                 " DISPLAY=" + (c.display ? c.display : "(unset)") +
                 " WAYLAND_DISPLAY=" + (c.wayland ? c.wayland : "(unset)"));
    EXPECT_EQ(DuiLib::HasGraphicalSession(c.platform, c.display, c.wayland), c.can);
  }
}

}  // namespace
}  // namespace zelt::test
