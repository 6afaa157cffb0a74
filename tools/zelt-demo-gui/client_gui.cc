// zelt-demo-client-gui: the client side of the demo through the client program's own windows
// (the code of zelt_client), driven the way a user would use them:
//
//   zelt-demo-client-gui --group G --user U --app NAME --server S --port P [--shots DIR]
//                        [--pace MS] [--wait SECONDS] < tunnel password of U
//
// The login window is filled in and its button clicked; in the main window the applications
// page is opened and, once the tiles are there, the switch of NAME's tile is clicked, which
// opens the application through the tunnel in the RDP client. When the application ends (the
// demo ends the RDP client, or the host closes the connection; after --wait seconds, default
// 120, this program ends it) the tile switches off and the tunnel goes. The windows show on
// $DISPLAY, or nowhere with QT_QPA_PLATFORM=offscreen; --shots DIR saves a picture of the login
// window and of the tiles (before and while the application is open), --pace waits that long
// after each step so that a watcher can follow. The application cache names S and P for NAME
// before the click, as the remote-opening window would store them. Every step prints one line
// "client: ..."; "client: RDP client running, pid N" names the process to end. Exit status 0
// when the whole path worked, 1 otherwise.
#include <QApplication>
#include <cstdio>
#include <iostream>
#include <string>

#include "client_app/main_frame.h"
#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_main.h"
#include "client_app/shared/ui_support.h"
#include "common/text.h"
#include "platform/process.h"
#include "session/user.h"
#include "tools/zelt-demo-gui/gui_driver.h"
#include "tools/zelt-demo/demo_window.h"
#include "tunnel/brook_nest_tunnel.h"

using namespace DuiLib;
using zelt::demo::Click;
using zelt::demo::PumpUntil;
using zelt::demo::Visible;

namespace {

struct Options {
  std::string group, user, app, server;
  int port = 0, wait_s = 120;
  zelt::demo::GuiOptions gui;
};
Options g_opt;

void Say(const std::string& line) {
  std::printf("client: %s\n", line.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& line) {
  Say("FAILED: " + line);
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-demo-client-gui --group G --user U --app NAME --server S --port P "
               "[--shots DIR] [--pace MS] [--wait SECONDS] < tunnel password of U\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--group") {
      g_opt.group = v;
    } else if (a == "--user") {
      g_opt.user = v;
    } else if (a == "--app") {
      g_opt.app = v;
    } else if (a == "--server") {
      g_opt.server = v;
    } else if (a == "--port") {
      g_opt.port = std::atoi(v.c_str());
    } else if (a == "--wait") {
      g_opt.wait_s = std::max(1, std::atoi(v.c_str()));
    } else if (!g_opt.gui.Parse(a, v)) {
      return Usage();
    }
  }
  std::string password;
  if (g_opt.group.empty() || g_opt.user.empty() || g_opt.app.empty() || g_opt.server.empty() ||
      g_opt.port <= 0 || !std::getline(std::cin, password) || password.empty())
    return Usage();
  const std::wstring group = s2ws(g_opt.group), user = s2ws(g_opt.user), app = s2ws(g_opt.app);

  QApplication qt(argc, argv);
  zelt::app::RegisterClientControls();
  zelt::app::SetUpToolkit(QCoreApplication::applicationDirPath().toStdWString(), L"client");
  zelt::app::ProgramState& program = zelt::app::Program();
  program.login_title = program.main_title = L"云舟通客户端";
  program.executable = QCoreApplication::applicationDirPath().toStdWString() + L"/zelt_client";
  // The session and wrapper live as long as the process: the windows' detached workers may
  // still use them when it ends.
  auto* session = new User();
  auto* tunnel = new BrookNestTunnel(session);

  // 1. The login window.
  std::string why;
  if (!zelt::demo::LogInThroughWindow(session, tunnel, group, user, s2ws(password), g_opt.gui,
                                      "client-1-login.png", &Say, &why))
    return Fail(why);
  Say("logged in as " + g_opt.user + " of group " + g_opt.group);

  // 2. The main window and its applications page.
  auto* frame = new zelt::app::MainFrame(session, tunnel);  // deletes itself when closed
  if (!frame->Create(nullptr, program.main_title.c_str(), zelt::app::kStyleMain,
                     zelt::app::kExStyleMain, 0, 0, 800, 600))
    return Fail("no main window");
  frame->CenterWindow();
  frame->ShowWindow(true, true);
  CPaintManagerUI& pm = frame->GetPaintManager();
  PumpUntil([&] { return session->getMainHwnd() == frame->GetHWND(); }, std::chrono::seconds(20));
  g_opt.gui.Pace();
  Click(pm, L"button.mainnav.remote");
  std::int64_t app_id = 0;
  if (!PumpUntil(
          [&] {
            if (Visible(pm, L"panel.show.apps.loading")) return false;
            for (const auto* meta : session->GetAppList())
              if (meta->app_name == app) app_id = meta->app_id;
            return app_id != 0;
          },
          std::chrono::seconds(60)))
    return Fail(g_opt.app + " has no tile");
  const std::wstring tile = L"button.app.kg." + std::to_wstring(app_id);
  PumpUntil([&] { return pm.FindControl(tile.c_str()) != nullptr; }, std::chrono::seconds(20));
  Say("applications page: a tile for " + g_opt.app + " (application id " + std::to_string(app_id) +
      ")");
  g_opt.gui.Shot(*frame, pm, "client-2-tiles.png", &Say);
  g_opt.gui.Pace();

  // 3. The click on the tile's switch.
  session->UpdateAppCache(app_id, app, group, s2ws(g_opt.server), g_opt.port);
  Say("opening " + g_opt.app + ": served by _DEV_" + g_opt.server + "@" + g_opt.group +
      " on Remote Desktop port " + std::to_string(g_opt.port));
  if (!Click(pm, tile)) return Fail("cannot click the tile's switch");
  auto tag = [&] {
    CControlUI* c = pm.FindControl(tile.c_str());
    return c ? static_cast<int>(c->GetTag()) : -1;
  };
  if (!PumpUntil([&] { return tag() == 1; }, std::chrono::seconds(90)))
    return Fail("the application did not open");
  // A host that closes the connection at once ends the client before long.
  PumpUntil([&] { return session->getNowRemotePID() != 0 || tag() == 0; },
            std::chrono::seconds(20));
  const DWORD pid = session->getNowRemotePID();
  const int local_port = session->getNowClientPort();
  Say("tunnel up: 127.0.0.1:" + std::to_string(local_port) + " leads to 127.0.0.1:" +
      std::to_string(g_opt.port) + " at _DEV_" + g_opt.server + "@" + g_opt.group);
  Say(pid ? "RDP client running, pid " + std::to_string(pid) + " (password on its standard input)"
          : std::string("RDP client started (password on its standard input); it has ended"));
  g_opt.gui.Shot(*frame, pm, "client-3-open.png", &Say);

  // 4. Until the application ends: the tile switches off.
  if (!PumpUntil([&] { return tag() == 0; }, std::chrono::seconds(g_opt.wait_s))) {
    if (pid) zelt::platform::KillProcessById(pid);
    Say("ended the RDP client");
    if (!PumpUntil([&] { return tag() == 0; }, std::chrono::seconds(60)))
      return Fail("the tile stayed on");
  }
  Say("the application ended: the tile is off (message 2049 with 1)");
  bool closed = PumpUntil([&] { return !zelt::demo::LoopbackPortOpen(local_port); },
                          std::chrono::seconds(10));
  if (!closed) return Fail("the tunnel is still there");
  Say("tunnel removed: 127.0.0.1:" + std::to_string(local_port) + " is closed");
  g_opt.gui.Pace();
  return 0;
}
