// zelt-demo-server-gui: the server program's windows in the demo (the code of zelt_server),
// driven the way an administrator would use them:
//
//   zelt-demo-server-gui --group G --host S [--shots DIR] [--pace MS] < tunnel password of S
//
// The login window is filled in and its button clicked, which makes this machine the tunnel
// host "_DEV_S@G"; the main window then shows the accounts this system made and, on its
// applications page, the published applications. It stays logged in as the tunnel host until
// SIGTERM or SIGINT. The windows show on $DISPLAY, or nowhere with QT_QPA_PLATFORM=offscreen;
// --shots DIR saves a picture of the login window and of both pages, --pace waits that long
// after each step. Every step prints one line "server program: ..."; "server program: ready"
// ends the start. Exit status 0 after a stop, 1 when a step failed.
#include <QApplication>
#include <QWidget>
#include <iostream>
#include <string>

#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_main.h"
#include "client_app/shared/ui_support.h"
#include "common/text.h"
#include "server_app/main_frame.h"
#include "session/user.h"
#include "tools/zelt-demo-gui/gui_driver.h"
#include "tools/zelt-demo/demo_window.h"
#include "tunnel/brook_nest_tunnel.h"

using namespace DuiLib;
using zelt::demo::Click;
using zelt::demo::PumpUntil;
using zelt::demo::Visible;

namespace {

void Say(const std::string& line) {
  std::printf("server program: %s\n", line.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& line) {
  Say("FAILED: " + line);
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-demo-server-gui --group G --host S [--shots DIR] [--pace MS] "
               "< tunnel password of S\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string group, host;
  zelt::demo::GuiOptions gui;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--group") {
      group = v;
    } else if (a == "--host") {
      host = v;
    } else if (!gui.Parse(a, v)) {
      return Usage();
    }
  }
  std::string password;
  if (group.empty() || host.empty() || !std::getline(std::cin, password) || password.empty())
    return Usage();
  zelt::demo::CatchStopSignals();

  QApplication qt(argc, argv);
  zelt::app::RegisterServerControls();
  zelt::app::SetUpToolkit(QCoreApplication::applicationDirPath().toStdWString(), L"server");
  zelt::app::ProgramState& program = zelt::app::Program();
  program.login_title = program.main_title = L"云舟通服务端";
  program.executable = QCoreApplication::applicationDirPath().toStdWString() + L"/zelt_server";
  // The session and wrapper live as long as the process: the windows' detached workers may
  // still use them when it ends.
  auto* session = new User();
  auto* tunnel = new BrookNestTunnel(session);

  std::string why;
  if (!zelt::demo::LogInThroughWindow(session, tunnel, s2ws(group), s2ws(host), s2ws(password), gui,
                                      "server-1-login.png", &Say, &why))
    return Fail(why);
  Say("logged in: this machine is the tunnel host _DEV_" + host + "@" + group);

  auto* frame = new zelt::app::MainFrame(session, tunnel);  // deletes itself when closed
  if (!frame->Create(nullptr, program.main_title.c_str(), zelt::app::kStyleMain,
                     zelt::app::kExStyleMain, 0, 0, 800, 600))
    return Fail("no main window");
  frame->CenterWindow();
  frame->ShowWindow(true, true);
  CPaintManagerUI& pm = frame->GetPaintManager();
  if (!PumpUntil([&] { return Visible(pm, L"panel.show.users"); }, std::chrono::seconds(60)))
    return Fail("the accounts did not show");
  Say("main window: the accounts of this machine that the system made");
  gui.Shot(*frame, pm, "server-2-users.png", &Say);
  gui.Pace();
  Click(pm, L"button.mainnav.applications");
  if (!PumpUntil([&] { return !Visible(pm, L"panel.show.apps.loading"); },
                 std::chrono::seconds(60)))
    return Fail("the applications did not show");
  Say("main window: the published applications");
  gui.Shot(*frame, pm, "server-3-applications.png", &Say);
  Say("ready");

  while (!zelt::demo::g_stop)
    PumpUntil([] { return zelt::demo::g_stop != 0; }, std::chrono::seconds(1));
  Say("stopping");
  return 0;
}
