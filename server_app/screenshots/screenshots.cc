// zelt-server-screenshots: drives the server's windows offscreen, the way an administrator
// would, against the real services that scripts/screenshots-server starts, and writes a PNG of
// every window into --out as NN-name.LANG.png.
//
//   zelt-server-screenshots --out DIR --lang zh_cn|en --group G --user U --password P
//                           --apps DIR
//   zelt-server-screenshots --make-apps DIR   (draws sample applications: .desktop files with
//                                              their icons)
//
// The places on disk come from the environment (ZELT_APPDATA, ZELT_PROGRAM_DIR, ZELT_REGISTRY,
// ...); the engine configuration in the program folder must name the running tunnel service and
// the settings the running cloud service. The same code as zelt_server runs the windows, with
// the recorded host and account backends.

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "client_app/shared/dialogs.h"
#include "client_app/shared/login_frame.h"
#include "client_app/shared/screenshots/driver.h"
#include "client_app/shared/ui_support.h"
#include "common/library_constants.h"
#include "common/text.h"
#include "server_app/checkbox_lists.h"
#include "server_app/file_dialog.h"
#include "server_app/main_frame.h"
#include "server_app/server_dialogs.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

using namespace zelt::screenshots;

namespace {

struct Options {
  std::string group, user, password, apps;
};

Options g_opt;

// Checks the rows of a check-box list whose names are given, by clicking their boxes.
void CheckRows(CPaintManagerUI& pm, zelt::app::CCheckListLayoutUI* list,
               const std::vector<std::wstring>& names, bool user_list) {
  if (!list) return;
  pm.UpdateLayout();
  Pump(50);
  for (int i = 0; i < list->RowCount(); ++i) {
    zelt::app::CListTextElementExUI* row = list->RowAt(i);
    for (const std::wstring& n : names) {
      if (row->GetUserData() != n) continue;
      if (user_list)
        ClickAt(row, 26, 21);
      else
        ClickAt(row, zelt::app::kRowCheckBoxLeft + 10, zelt::app::kRowCheckBoxTop + 10);
    }
  }
}

// ---- sample applications ----

struct SampleApp {
  const char* file;  // the .desktop file's name: the application's name
  QColor top, bottom;
  const char* glyph;
};

const SampleApp kApps[] = {
    {"Notepad", QColor(0x4A, 0xA3, 0xFF), QColor(0x1E, 0x6F, 0xD9), "N"},
    {"Excel", QColor(0x3C, 0xC4, 0x7C), QColor(0x16, 0x7D, 0x48), "X"},
    {"ERP", QColor(0xFF, 0xA9, 0x4D), QColor(0xE0, 0x6A, 0x12), "E"},
    {"CAD", QColor(0xE5, 0x5B, 0x5B), QColor(0xA8, 0x23, 0x2E), "C"},
    {"Finance", QColor(0x8E, 0x7B, 0xF0), QColor(0x55, 0x3F, 0xC2), "F"},
};

int MakeApps(const std::string& dir) {
  QDir().mkpath(QString::fromStdString(dir));
  bool ok = true;
  for (const SampleApp& app : kApps) {
    const std::string base = dir + "/" + app.file;
    ok &= DrawSampleIcon(base + ".png", app.top, app.bottom, app.glyph);
    std::ofstream entry(base + ".desktop");
    entry << "[Desktop Entry]\nType=Application\nName=" << app.file << "\nExec=/opt/apps/"
          << app.file << "/bin/" << app.file << "\nIcon=" << base << ".png\n";
  }
  return ok ? 0 : 1;
}

// ---- the run ----

zelt::app::CCloudFilesLayoutUI* UserList(CPaintManagerUI& pm) {
  return dynamic_cast<zelt::app::CCloudFilesLayoutUI*>(pm.FindControl(L"cloud.files.layout"));
}

void UserShots(zelt::app::MainFrame& main) {
  CPaintManagerUI& pm = main.GetPaintManager();
  std::wstring g = s2ws(g_opt.group);
  // A batch file of the group's staff.
  const std::string file = g_opt.apps + "/staff.txt";
  {
    std::ofstream out(file);
    for (const char* n : {"001", "002", "003", "004", "005", "006"})
      out << g_opt.group << n << "\n";
  }
  zelt::app::SetFileDialogHook(
      [file](const std::wstring&, const std::wstring&) { return s2ws(file); });
  Click(pm, L"button.import.user");
  Note(PumpUntil([&] { return UserList(pm) && UserList(pm)->RowCount() >= 6; }), "import");

  OnNextModal([g](CWindowWnd& w) {
    CPaintManagerUI& dlg = PmOf(w);
    SetText(dlg, L"edit.add.user.name", g + L"007");
    Shot(w, "05-add-user");
    SetText(dlg, L"edit.add.user.name", L"sales01");
    Click(dlg, L"button.ok");
    Shot(w, "06-add-user-error");
    SetText(dlg, L"edit.add.user.name", g + L"007");
    Click(dlg, L"button.ok");
  });
  Click(pm, L"button.add.user");
  CheckRows(pm, UserList(pm), {g + L"002", g + L"005"}, true);
  Shot(main, "04-users");

  // The row menu of a user.
  MenuShot(pm, UserList(pm)->RowAt(1), true, "07-user-menu");
}

void AppShots(zelt::app::MainFrame& main, User& session) {
  CPaintManagerUI& pm = main.GetPaintManager();
  HWND owner = main.GetHWND();
  std::wstring g = s2ws(g_opt.group);
  Click(pm, L"button.mainnav.applications");
  Note(PumpUntil([&] { return !pm.FindControl(L"panel.show.apps.loading")->IsVisible(); }),
       "application list");
  Shot(main, "08-applications-empty");

  bool first = true;
  for (const SampleApp& app : kApps) {
    const std::wstring path = s2ws(g_opt.apps + "/" + app.file + ".desktop");
    zelt::app::SetFileDialogHook([path](const std::wstring&, const std::wstring&) { return path; });
    bool done = false;
    OnNextModal([&done, first](CWindowWnd& w) {
      if (first) Shot(w, "09-box-success");
      done = true;
      w.Close(IDOK);
    });
    Click(pm, L"button.add.application");
    Note(PumpUntil([&] { return done; }, 30000), "publishing");
    first = false;
  }

  // A display name of the group's own choosing.
  std::int32_t finance = session.GetCloudAppID(L"Finance");
  OnNextModal([](CWindowWnd& w) {
    SetText(PmOf(w), L"edit.rename", L"财务系统 2026");
    Shot(w, "10-rename");
    Click(PmOf(w), L"button.ok");
  });
  zelt::app::OpenRenameBox(owner, L"Finance", finance);
  Note(PumpUntil([&] {
         for (User::AppInfoMeta* a : session.GetAppsList()) {
           bool renamed = a->custom_app_name == L"财务系统 2026";
           delete a;
           if (renamed) return true;
         }
         return false;
       }),
       "rename");
  Pump(300);
  Shot(main, "11-applications");

  OnNextModal([g](CWindowWnd& w) {
    CPaintManagerUI& dlg = PmOf(w);
    Note(PumpUntil([&] { return dlg.FindControl(L"panel.show.users")->IsVisible(); }), "users");
    auto* users =
        dynamic_cast<zelt::app::CCheckListLayoutUI*>(dlg.FindControl(L"cloud.users.layout"));
    CheckRows(dlg, users, {g + L"001", g + L"002", g + L"004"}, false);
    Shot(w, "12-bind-users");
    Click(dlg, L"button.ok");
  });
  zelt::app::OpenAuthUserListBox(owner, &session, L"ERP");

  OnNextModal([](CWindowWnd& w) {
    CPaintManagerUI& dlg = PmOf(w);
    auto* apps =
        dynamic_cast<zelt::app::CCheckListLayoutUI*>(dlg.FindControl(L"cloud.apps.layout"));
    CheckRows(dlg, apps, {L"CAD"}, false);
    Shot(w, "13-delete-apps");
    w.Close(IDCANCEL);
  });
  zelt::app::OpenAppListBox(owner, &session);
}

void SettingsShots(zelt::app::MainFrame& main, User& session) {
  CPaintManagerUI& pm = main.GetPaintManager();
  HWND owner = main.GetHWND();
  Click(pm, L"button.mainnav.setting");
  // The service on, as a host that serves its users.
  bool started = false;
  OnNextModal([&started](CWindowWnd& w) {
    started = true;
    w.Close(IDOK);
  });
  Click(pm, L"button.remote.service.kg");
  Note(PumpUntil([&] { return started; }, 30000), "service start");
  Shot(main, "14-settings");

  ShotNextModal("15-box-error");
  SetText(pm, L"edit.remote.port", L"1024");
  Click(pm, L"button.modify.remote.port");
  SetText(pm, L"edit.remote.port", L"3389");

  // The settings window; the forwarding switch asks for a restart.
  OnNextModal([](CWindowWnd& w) {
    CPaintManagerUI& dlg = PmOf(w);
    Shot(w, "16-settings-box");
    OnNextModal([](CWindowWnd& box) {
      Shot(box, "17-box-restart");
      Click(PmOf(box), L"button.msgbox.restart.later");
    });
    Click(dlg, L"checkbox.setting.peer.forward");
    Pump(500);
    // Put the switch back as it was, answering its box without a picture.
    OnNextModal([](CWindowWnd& box) { Click(PmOf(box), L"button.msgbox.restart.later"); });
    Click(dlg, L"checkbox.setting.peer.forward");
    Pump(500);
    CWindowWnd::SetModalHook(&UnexpectedModal);
    w.Close(IDCANCEL);
  });
  zelt::app::OpenSettingBox(owner, &session);

  DiagnosisShots(owner, session, "", "18-network-diagnosis");

  ShotNextModal("19-about");
  zelt::app::ShowAboutBox(owner, CPaintManagerUI::GetString(L"ID_TEXT_MAIN_PRODUCTMSG"));

  ShotNextModal("20-box-message");
  zelt::app::ShowMessageBox(owner, zelt::app::Tr(L"请先选择要删除的用户"));

  MenuShot(pm, pm.FindControl(L"btn.main.menu"), false, "21-tray-menu");

  // Back to how it was: the service stopped.
  bool stopped = false;
  OnNextModal([&stopped](CWindowWnd& w) {
    stopped = true;
    w.Close(IDOK);
  });
  Click(pm, L"button.remote.service.kg");
  Note(PumpUntil([&] { return stopped; }, 30000), "service stop");
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--out")
      Where().out = v;
    else if (k == "--lang")
      Where().lang = v;
    else if (k == "--group")
      g_opt.group = v;
    else if (k == "--user")
      g_opt.user = v;
    else if (k == "--password")
      g_opt.password = v;
    else if (k == "--apps")
      g_opt.apps = v;
    else
      return false;
  }
  return !Where().out.empty() && !g_opt.group.empty() && !g_opt.user.empty() && !g_opt.apps.empty();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--make-apps") return MakeApps(argv[2]);
  if (!ParseArgs(argc, argv)) {
    std::fprintf(stderr,
                 "usage: %s --out DIR --lang zh_cn|en --group G --user U --password P "
                 "--apps DIR\n       %s --make-apps DIR\n",
                 argv[0], argv[0]);
    return 2;
  }
  QDir().mkpath(QString::fromStdString(Where().out));
  SetUpProgram(L"云舟通服务端", L"server", &zelt::app::RegisterServerControls);

  auto* session = new User();
  auto* tunnel = new BrookNestTunnel(session);
  LoginShots(*session, *tunnel, s2ws(g_opt.group), s2ws(g_opt.user), s2ws(g_opt.password),
             L"label.err.msg");

  auto* main = new zelt::app::MainFrame(session, tunnel);
  ShowMain(main, *session);
  HWND main_hwnd = main->GetHWND();
  Pump(300);
  UserShots(*main);
  AppShots(*main, *session);
  SettingsShots(*main, *session);

  ::PostMessageW(main_hwnd, WM_CLOSE, CLOSE_BY_SOFTWARE, 2);
  PumpUntil([&] { return CWindowWnd::FromHandle(main_hwnd) == nullptr; }, 5000);
  delete session;
  delete tunnel;
  return Failures() == 0 ? 0 : 1;
}
