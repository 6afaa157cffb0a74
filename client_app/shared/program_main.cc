#include "client_app/shared/program_main.h"

#include <QApplication>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "client_app/shared/login_frame.h"
#include "client_app/shared/program_messages.h"
#include "common/files.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "session/user.h"
#include "toolkit/graphical_session.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::app {

CommandLine ParseCommandLine(const std::wstring& text) {
  CommandLine cl;
  if (text.rfind(L"-switch", 0) == 0) {
    cl.switch_flag = true;
    cl.skip_instance_check = true;
  } else if (text.rfind(L"-auto", 0) == 0) {
    std::vector<std::wstring> parts = wsplit(text, L" ");
    if (parts.size() > 1 && !parts[1].empty() && parts[1][0] >= L'0' && parts[1][0] <= L'9') {
      cl.auto_value = static_cast<int>(std::wcstol(parts[1].c_str(), nullptr, 10));
      cl.skip_instance_check = true;
    }
  }
  return cl;
}

std::wstring DefaultLanguage() {
  // The first of these that is set names the locale of messages, as setlocale would pick it.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    return std::string(value).rfind("zh", 0) == 0 ? L"zh_cn" : L"en";
  }
  return L"en";
}

void SetUpToolkit(const std::wstring& root, const std::wstring& folder) {
  CPaintManagerUI::SetInstance();
  std::wstring lang =
      GetVantorConfig(zelt::common::kSettingsSection, L"Language", DefaultLanguage().c_str());
  if (lang != L"zh_cn" && lang != L"en") lang = DefaultLanguage();
  CPaintManagerUI::SetLang(lang.c_str());
  // In the build folder both programs share bin/, so each keeps its skins in bin/<folder>/res/;
  // an installed program has a folder of its own with res/ beside the executable.
  std::wstring own = root + L"/" + folder + L"/";
  bool separate = QFileInfo(QString::fromStdWString(own + L"res")).isDir();
  CPaintManagerUI::SetResourcePath((separate ? own : root + L"/").c_str());
  CPaintManagerUI::AddSearchPath((root + L"/res/").c_str());
}

namespace {

// A later start asks the running instance to show its login window, then its main window.
bool WakeRunningInstance(const ProgramTraits& traits) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const std::wstring& title : {Program().login_title, Program().main_title}) {
    if (zelt::platform::PostToRunningInstance(traits.instance_name, L"VESKGUIFoundation", title,
                                              kMsgWakeInstance, 0, 0))
      return true;
  }
  return false;
}

void CreateDataFolders() {
  std::string appdata = zelt::platform::AppDataDir();
  if (!appdata.empty())
    CreateDeepDirectory((s2ws(appdata) + L"/" + zelt::common::kProgramFolderName + L"/").c_str());
  std::string tmp = zelt::platform::TempDir();
  if (!tmp.empty())
    CreateDeepDirectory((s2ws(tmp) + zelt::common::kProgramFolderName + L"/").c_str());
}

}  // namespace

int RunProgram(int argc, char** argv, const ProgramTraits& traits) {
  std::wstring args;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += L" ";
    args += s2ws(argv[i]);
  }
  CommandLine cl = ParseCommandLine(args);
  ProgramState& program = Program();
  program.login_title = traits.title;
  program.main_title = traits.title;

  if (!cl.skip_instance_check && WakeRunningInstance(traits)) return -1;

  // The resources sit beside the real executable, also when tests move the program folder.
  std::wstring exe_dir = QCoreApplication::applicationDirPath().toStdWString();
  program.executable = QCoreApplication::applicationFilePath().toStdWString();
  SetUpToolkit(exe_dir, traits.resource_folder);
  CreateDataFolders();

  zelt::platform::SingleInstance instance(traits.instance_name, {kMsgWakeInstance});
  instance.Start();

  int code = 0;
  auto* session = new User();
  auto* tunnel = new BrookNestTunnel(session);
  {
    LoginFrame login(cl.switch_flag, cl.auto_value, session, tunnel);
    if (login.Create(nullptr, program.login_title.c_str(), kStyleLogin & ~WS_VISIBLE, 0)) {
      login.SetIcon(107);
      login.CenterWindow();
      if (login.ShowModal() == IDOK) {
        traits.open_main_window(session, tunnel);
        CPaintManagerUI::MessageLoop();
      }
    } else {
      code = -1;
    }
  }
  delete session;
  delete tunnel;
  CPaintManagerUI::Term();
  WindowImplBase::Cleanup();
  return code;
}

int ProgramMain(int argc, char** argv, const ProgramTraits& traits) {
  // Answered before Qt starts, so they work without a display.
  const std::string only = argc == 2 ? argv[1] : "";
  if (only == "--version")
    return std::printf("%s %s\n", traits.instance_name.c_str(), ZELT_VERSION), 0;
  if (only == "--help" || only == "-h") {
    std::printf(
        "usage: %s [-switch | -auto N]\n"
        "       %s --help | --version\n"
        "Opens the login window, then the main window. One instance runs per user: a second\n"
        "start shows the running one. -switch and -auto N are given by the program itself when\n"
        "it restarts after a logout or a restart from its menu.\n"
        "Needs a graphical session (DISPLAY or WAYLAND_DISPLAY), or QT_QPA_PLATFORM=offscreen.\n",
        traits.instance_name.c_str(), traits.instance_name.c_str());
    return 0;
  }
  // Anything but what ParseCommandLine reads (it compares the text's start).
  if (const std::string first = argc > 1 ? argv[1] : "";
      argc > 1 && first.rfind("-switch", 0) != 0 && first.rfind("-auto", 0) != 0) {
    std::fprintf(stderr, "%s: unknown option %s (see --help)\n", traits.instance_name.c_str(),
                 first.c_str());
    return 2;
  }
  // Qt would abort without a display; say what is missing instead.
  if (!DuiLib::HasGraphicalSession()) {
    std::fprintf(stderr, "%s: needs a graphical session (DISPLAY or WAYLAND_DISPLAY)\n",
                 traits.instance_name.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  if (traits.register_controls) traits.register_controls();
  return RunProgram(argc, argv, traits);
}

}  // namespace zelt::app
