// Fixture of the client program's tests: the program's windows on the shared base fixture
// (tests/support/program_windows_test.h: the real zelt-tunneld with accounts g/a, g/b, g2/c,
// optionally a zelt-cloudd, the GUI helpers), plus the client's main window and a short wait of
// the engine's route probes.
#pragma once

#include <vector>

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
    // A main window still open holds the session: it closes first, as a logout does.
    for (HWND hwnd : main_windows_) {
      if (CWindowWnd::FromHandle(hwnd) == nullptr) continue;
      ::PostMessageW(hwnd, WM_CLOSE, CLOSE_BY_SOFTWARE, 2);
      PumpUntil([&] { return CWindowWnd::FromHandle(hwnd) == nullptr; });
    }
    Pump();
    login_.reset();
    // The session waits for its workers (network checks, probes) before it goes.
    session_.reset();
    tunnel_.reset();
    ProgramWindowsTest::TearDown();
  }

  // The main window after a login, shown and initialised; owned by itself.
  zelt::app::MainFrame* OpenMain() {
    auto* frame = new zelt::app::MainFrame(session_.get(), tunnel_.get());
    EXPECT_NE(frame->Create(nullptr, program_.title, zelt::app::kStyleMain, zelt::app::kExStyleMain,
                            0, 0, 800, 600),
              nullptr);
    main_windows_.push_back(frame->GetHWND());
    frame->ShowWindow(true, true);
    EXPECT_TRUE(PumpUntil([&] { return session_->getMainHwnd() == frame->GetHWND(); }));
    Pump();
    return frame;
  }

 private:
  std::vector<HWND> main_windows_;  // opened by OpenMain; each deletes its frame when closed
};

}  // namespace zelt::test
