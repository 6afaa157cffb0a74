// Fixture of the client program's tests: the program's windows on the shared base fixture
// (tests/support/program_windows_test.h: the real zelt-tunneld with accounts g/a, g/b, g2/c,
// optionally a zelt-cloudd, the GUI helpers), plus the client's main window and a short wait of
// the engine's route probes.
#pragma once

#include "client_app/main_frame.h"
#include "client_app/shared/program_messages.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "session/login_module.h"
#include "tests/support/program_windows_test.h"
#include "tunnel/tunnel_connections.h"

namespace zelt::test {

inline constexpr ProgramUnderTest kClientProgram = {
    L"client",     L"云舟通客户端",
    "zelt_client", "zeltClientTunnel.cfg",
    L"label.tip",  &zelt::app::RegisterClientControls};

class ClientAppTest : public ProgramWindowsTest {
 protected:
  ClientAppTest() : ProgramWindowsTest(kClientProgram) {}

  void SetUp() override {
    ProgramWindowsTest::SetUp();
    SetEnv(zelt::tunnel_lib::kProbeWaitTestVariable, "100");
  }

  void TearDown() override {
    Pump();
    login_.reset();
    // Detached workers of the windows (network checks, probes) may still use the session;
    // the process ends with the test case, so the session and wrapper are left to it.
    (void)session_.release();
    (void)tunnel_.release();
    ProgramWindowsTest::TearDown();
  }

  // The main window after a login, shown and initialised; owned by itself.
  zelt::app::MainFrame* OpenMain() {
    auto* frame = new zelt::app::MainFrame(session_.get(), tunnel_.get());
    EXPECT_NE(frame->Create(nullptr, program_.title, zelt::app::kStyleMain, zelt::app::kExStyleMain,
                            0, 0, 800, 600),
              nullptr);
    frame->ShowWindow(true, true);
    EXPECT_TRUE(PumpUntil([&] { return session_->getMainHwnd() == frame->GetHWND(); }));
    Pump();
    return frame;
  }
};

}  // namespace zelt::test
