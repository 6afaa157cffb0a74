// A client session as the launch tests drive it: the real tunnel service of TunnelTest, a
// session whose results go to a recording window, its tunnel wrapper, no proxy, and a home
// folder of its own (FreeRDP keeps its known hosts below it).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/library_constants.h"
#include "session/user.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_env.h"
#include "tests/support/tunnel_fixture.h"
#include "tests/tunnel/wrapper_fixture.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::test {

class SessionLaunchTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    ResetWrapperState();
    ClearProxyEnvironment();
    const std::string home = MakeTempDir("home");
    SetEnv("HOME", home.c_str());
    SetEnv("XDG_CONFIG_HOME", (home + "/.config").c_str());
    session_.setHwnd(window_.hwnd());
    tunnel_ = std::make_unique<BrookNestTunnel>(&session_);
  }
  void TearDown() override {
    tunnel_.reset();
    TunnelTest::TearDown();
  }

  // The index-th record of `message` (counted from 0), waited for up to `limit`.
  RecordingWindow::Record Wait(UINT message, size_t index = 0,
                               std::chrono::seconds limit = std::chrono::seconds(60)) {
    RecordingWindow::Record record;
    EXPECT_TRUE(WaitUntil([&] { return window_.Count(message) > index; }, limit)) << message;
    size_t seen = 0;
    for (const auto& r : window_.Records()) {
      if (r.message == message && seen++ == index) record = r;
    }
    return record;
  }

  RecordingWindow window_{{WM_ADD_TUNNEL_RESULT, WM_REMOTE_APP_STATE}};
  User session_;
  std::unique_ptr<BrookNestTunnel> tunnel_;
};

}  // namespace zelt::test
