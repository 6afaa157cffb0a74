// Top-level windows of a real X display (Xvfb started here), shown by the fake Remote Desktop
// client; and no windows, never a failure, without a display.
#include "platform/x11_windows.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/child_process.h"
#include "tests/support/fake_rdp_client/fake_rdp.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_display.h"

namespace zelt::test {
namespace {

using zelt::platform::ListTopLevelWindows;
using zelt::platform::TopLevelWindow;

// A fake client process that shows one window itself until it is stopped.
std::unique_ptr<ChildProcess> ShowWindow(const std::string& title, const std::string& wm_class) {
  auto client = std::make_unique<ChildProcess>();
  EXPECT_TRUE(client->Start({FakeRdpClientPath(), "app.rdp"}, {{"ZELT_FAKE_RDP_MODE", "keep"},
                                                               {"ZELT_FAKE_RDP_TITLE", title},
                                                               {"ZELT_FAKE_RDP_CLASS", wm_class}}));
  return client;
}

bool HasWindowOf(int pid, TopLevelWindow* out) {
  for (const TopLevelWindow& w : ListTopLevelWindows()) {
    if (w.pid != static_cast<std::uint32_t>(pid)) continue;
    *out = w;
    return true;
  }
  return false;
}

TEST(X11Windows, ReadsTitleClassAndOwnerNewestFirst) {
  XvfbDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  auto first = ShowWindow("记事本 - RemoteApp", "zelt-remoteapp");
  TopLevelWindow w;
  ASSERT_TRUE(WaitUntil([&] { return HasWindowOf(first->pid(), &w); })) << first->Output();
  EXPECT_EQ(w.title, "记事本 - RemoteApp");
  EXPECT_EQ(w.res_name, "zelt-remoteapp");
  EXPECT_EQ(w.res_class, "zelt-remoteapp");
  EXPECT_NE(w.id, 0u);

  auto second = ShowWindow("RemoteApp", "other");
  ASSERT_TRUE(WaitUntil([&] { return HasWindowOf(second->pid(), &w); }));
  std::vector<TopLevelWindow> all = ListTopLevelWindows();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].pid, static_cast<std::uint32_t>(second->pid()));

  second->Stop();
  EXPECT_TRUE(WaitUntil([&] { return !HasWindowOf(second->pid(), &w); }));
}

TEST(X11Windows, NoDisplayMeansNoWindows) {
  SetEnv("DISPLAY", nullptr);
  EXPECT_TRUE(ListTopLevelWindows().empty());
  SetEnv("DISPLAY", "");
  EXPECT_TRUE(ListTopLevelWindows().empty());
  SetEnv("DISPLAY", "not a display");
  EXPECT_TRUE(ListTopLevelWindows().empty());

  // A display that went away.
  XvfbDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  auto client = ShowWindow("RemoteApp", "x");
  TopLevelWindow w;
  ASSERT_TRUE(WaitUntil([&] { return HasWindowOf(client->pid(), &w); }));
  display.Stop();
  EXPECT_TRUE(ListTopLevelWindows().empty());
}

}  // namespace
}  // namespace zelt::test
