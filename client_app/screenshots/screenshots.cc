// zelt-client-screenshots: drives the client's windows offscreen, the way a user would, against
// the real services that scripts/screenshots starts, and writes a PNG of every window.
//
//   zelt-client-screenshots --out DIR --lang zh_cn|en --group G --user U --password P
//                           --server-id S [--echo-port N]
//   zelt-client-screenshots --icons DIR     (draws the sample application icons)
//
// The places on disk come from the environment (ZELT_APPDATA, ZELT_PROGRAM_DIR, ...); the engine
// configuration in the program folder must name the running tunnel service, and the cloud
// settings the running cloud service. The same code as zelt_client runs the windows.

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <functional>
#include <string>

#include "client_app/client_dialogs.h"
#include "client_app/main_frame.h"
#include "client_app/shared/dialogs.h"
#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_messages.h"
#include "client_app/shared/screenshots/driver.h"
#include "client_app/shared/ui_support.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "session/login_module.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

using namespace zelt::screenshots;
using zelt::app::Find;

namespace {

struct Options {
  std::string group, user, password, server_id;
  int echo_port = 8080;
};

Options g_opt;

// ---- sample icons ----

int DrawIcons(const std::string& dir) {
  QDir().mkpath(QString::fromStdString(dir));
  struct Icon {
    const char* name;
    QColor top, bottom;
    const char* glyph;
  } icons[] = {
      {"notepad", QColor(0x4A, 0xA3, 0xFF), QColor(0x1E, 0x6F, 0xD9), "N"},
      {"excel", QColor(0x3C, 0xC4, 0x7C), QColor(0x16, 0x7D, 0x48), "X"},
      {"erp", QColor(0xFF, 0xA9, 0x4D), QColor(0xE0, 0x6A, 0x12), "E"},
      {"cad", QColor(0xE5, 0x5B, 0x5B), QColor(0xA8, 0x23, 0x2E), "C"},
      {"finance", QColor(0x8E, 0x7B, 0xF0), QColor(0x55, 0x3F, 0xC2), "¥"},
  };
  bool ok = true;
  for (const Icon& icon : icons)
    ok &= DrawSampleIcon(dir + "/" + icon.name + ".png", icon.top, icon.bottom, icon.glyph);
  return ok ? 0 : 1;
}

// ---- the run ----

void SeedTunnels(User& session) {
  std::wstring g = s2ws(g_opt.group), u = s2ws(g_opt.user), sid = s2ws(g_opt.server_id);
  session.InitDB();
  session.UpdateDB();
  if (session.GetTunnelCount(g, u) == 0) {
    std::wstring echo = std::to_wstring(g_opt.echo_port);
    session.SaveTunnelInfo(g, u, L"办公室文件服务", sid, L"127.0.0.1", L"[" + echo + L",8443]",
                           L"127.0.0.1", L"[18080,18443]", 0, 1, 0);
    session.SaveTunnelInfo(g, u, L"ERP 数据库", sid, L"127.0.0.1", L"[3306]", L"127.0.0.1",
                           L"[13306]", 0, 0, 0);
    session.SaveTunnelInfo(g, u, L"内网 Web 代理", sid, L"", L"[]", L"127.0.0.1", L"[18888]", 1, 1,
                           0);
  }
  std::vector<zelt::store::TunnelInfo> list = session.GetTunnelList(g, u);
  if (!list.empty()) session.UpdateTunnelStatus(list.front().id, 1);
  session.UpdateDefaultTunnelStatus(g, u, 3389, 13389, 1);
  session.UpdateDefaultTunnelServerId(g, u, sid, 3389, 13389);
  session.UpdateDefaultTunnelStatus(g, u, 22, 10022, 1);
  session.UpdateDefaultTunnelServerId(g, u, sid, 22, 10022);
}

void DialogShots(zelt::app::MainFrame& main, User& session, BrookNestTunnel& tunnel) {
  HWND owner = main.GetHWND();
  CPaintManagerUI& mpm = main.GetPaintManager();

  // Add tunnel: a validation error; then, in a fresh window, a filled form with two sub-pairs
  // (the first window would still show the error, which only the next save clears).
  OnNextModal([](CWindowWnd& w) {
    CPaintManagerUI& pm = PmOf(w);
    Shot(w, "10-add-tunnel");
    SetText(pm, L"edit.tunnel.name", L"测试映射");
    SetText(pm, L"edit.tunnel.serverid", s2ws(g_opt.server_id));
    SetText(pm, L"edit.tunnel.server.addr", L"10.0..1");
    Click(pm, L"button.ok");
    Pump();
    Shot(w, "11-add-tunnel-invalid");
    w.Close(IDCANCEL);
  });
  zelt::app::OpenAddTunnelBox(owner, &session, &tunnel);
  OnNextModal([](CWindowWnd& w) {
    CPaintManagerUI& pm = PmOf(w);
    SetText(pm, L"edit.tunnel.name", L"测试映射");
    SetText(pm, L"edit.tunnel.serverid", s2ws(g_opt.server_id));
    SetText(pm, L"edit.tunnel.server.addr", L"127.0.0.1");
    SetText(pm, L"edit.tunnel.server.port", L"5432");
    SetText(pm, L"edit.tunnel.client.addr", L"127.0.0.1");
    SetText(pm, L"edit.tunnel.client.port", L"15432");
    Click(pm, L"button.add.son.tunnel");
    Click(pm, L"button.add.son.tunnel");
    Pump();
    SetText(pm, L"edit.tunnel.server.port.1", L"6379");
    SetText(pm, L"edit.tunnel.client.port.1", L"16379");
    SetText(pm, L"edit.tunnel.server.port.2", L"6380");
    SetText(pm, L"edit.tunnel.client.port.2", L"16380");
    Shot(w, "12-add-tunnel-pairs");
    w.Close(IDCANCEL);
  });
  zelt::app::OpenAddTunnelBox(owner, &session, &tunnel);

  // Edit the second tunnel.
  std::vector<zelt::store::TunnelInfo> list =
      session.GetTunnelList(s2ws(g_opt.group), s2ws(g_opt.user));
  if (list.size() > 1) {
    ShotNextModal("13-edit-tunnel", IDCANCEL);
    zelt::app::OpenEditTunnelBox(owner, &session, &tunnel, list[1].id, 1, 0);
  }

  // Verification: a wrong password, then the upload.
  OnNextModal([](CWindowWnd& w) {
    CPaintManagerUI& pm = PmOf(w);
    Shot(w, "14-verify-sync");
    SetText(pm, L"edit.sync.pwd", L"guess");
    Click(pm, L"button.ok");
    Pump();
    Shot(w, "15-verify-sync-wrong");
    SetText(pm, L"edit.sync.pwd", L"QWPL_908172");
    Click(pm, L"button.ok");
    Note(PumpUntil([&] { return pm.FindControl(L"label.err.msg2")->IsVisible(); }, 20000),
         "upload");
    Shot(w, "16-verify-sync-done");
    w.Close(IDCANCEL);
  });
  zelt::app::OpenVerifySyncBox(owner, &session);

  OnNextModal([](CWindowWnd& w) {
    CPaintManagerUI& pm = PmOf(w);
    Shot(w, "17-open-app");
    SetText(pm, L"edit.server.id", L"a-server-id-of-17");
    Click(pm, L"button.ok");
    Pump();
    Shot(w, "18-open-app-invalid");
    w.Close(IDCANCEL);
  });
  zelt::app::OpenRemoteAppBox(owner, &session, L"记事本", 1);

  ShotNextModal("19-open-scene", IDCANCEL);
  zelt::app::ShowOpenSceneBox(owner, &session, &tunnel, 3);

  ShotNextModal("20-settings", IDCANCEL);
  zelt::app::OpenSettingBox(owner, &session);

  DiagnosisShots(owner, session, "21-network-diagnosis", "22-network-diagnosis-done");

  ShotNextModal("23-message-box");
  zelt::app::ShowMessageBox(owner, zelt::app::Tr(L"只允许同时开启一个远程应用"));
  ShotNextModal("24-message-box-restart", IDCANCEL);
  zelt::app::ShowMessageBox(owner, zelt::app::Tr(L"重启后设置生效"), zelt::app::kBoxModeRestart, 1);
  ShotNextModal("25-error-box");
  zelt::app::ShowErrorBox(owner, zelt::app::Tr(L"清理缓存数据失败"));
  ShotNextModal("26-success-box");
  zelt::app::ShowErrorBox(owner, zelt::app::Tr(L"同步成功!"), 1);
  ShotNextModal("27-about");
  zelt::app::ShowAboutBox(owner, CPaintManagerUI::GetString(L"ID_TEXT_MAIN_PRODUCTMSG"));

  // The tray menu, opened from the main window's menu button.
  MenuShot(mpm, mpm.FindControl(L"btn.main.menu"), false, "28-tray-menu");
}

int Run() {
  SetVantorConfig(zelt::common::kSettingsSection, L"Language", s2ws(Where().lang).c_str());
  SetUpProgram(L"云舟通客户端", L"client", &zelt::app::RegisterClientControls);
  auto* session = new User();
  auto* tunnel = new BrookNestTunnel(session);
  LoginShots(*session, *tunnel, s2ws(g_opt.group), s2ws(g_opt.user), s2ws(g_opt.password),
             L"label.tip", [](CPaintManagerUI& pm) {
               if (auto* remember = Find<COptionUI>(pm, L"checkbox.remember.password"))
                 remember->Selected(true);
             });
  SeedTunnels(*session);

  auto* main = new zelt::app::MainFrame(session, tunnel);
  ShowMain(main, *session);
  CPaintManagerUI& pm = main->GetPaintManager();
  // The switched-on tunnel's pairs report their route.
  Note(PumpUntil(
           [&] {
             CControlUI* s = pm.FindControl(L"label.show.tunnel.status.0");
             return s && s->GetText().find(zelt::app::Tr(L"正在连接...")) == std::wstring::npos;
           },
           40000),
       "tunnel status");
  Pump(500);
  Shot(*main, "04-main-tunnels");
  Click(pm, L"button.mainnav.scene");
  Note(PumpUntil([&] { return pm.FindControl(L"label.show.3389.addr")->IsVisible(); }, 40000),
       "scene");
  Shot(*main, "05-main-scenes");
  Click(pm, L"button.mainnav.remote");
  Note(PumpUntil([&] { return !pm.FindControl(L"panel.show.apps.loading")->IsVisible(); }, 30000),
       "application list");
  Pump(500);
  Shot(*main, "06-main-apps");
  // A tile's context menu.
  MenuShot(pm, pm.FindControl(L"cloud.nas.tile.item.menu"), true, "07-app-menu");
  Click(pm, L"button.mainnav.tunnel");
  Pump();
  DialogShots(*main, *session, *tunnel);
  std::printf("screenshots: done with %d problem(s)\n", Failures());
  std::fflush(stdout);
  // The engine and the process end here; the windows go with the process.
  std::_Exit(Failures() == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--icons") return DrawIcons(next());
    if (a == "--out")
      Where().out = next();
    else if (a == "--lang")
      Where().lang = next();
    else if (a == "--group")
      g_opt.group = next();
    else if (a == "--user")
      g_opt.user = next();
    else if (a == "--password")
      g_opt.password = next();
    else if (a == "--server-id")
      g_opt.server_id = next();
    else if (a == "--echo-port")
      g_opt.echo_port = std::atoi(next().c_str());
  }
  if (Where().out.empty() || g_opt.group.empty() || g_opt.user.empty()) {
    std::fprintf(stderr,
                 "usage: zelt-client-screenshots --out DIR --lang L --group G --user U "
                 "--password P --server-id S | --icons DIR\n");
    return 2;
  }
  QDir().mkpath(QString::fromStdString(Where().out));
  return Run();
}
