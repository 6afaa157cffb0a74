// The start-up both programs share: the command line, the single instance per user, the
// interface language, the toolkit, the data folders, the one session and tunnel wrapper, the
// login window shown modally, then the program's main window until it ends, and the shutdown
// order. Called once from main() on the window thread.
#pragma once

#include <functional>
#include <string>

class User;
class BrookNestTunnel;

namespace zelt::app {

struct CommandLine {
  bool switch_flag = false;  // "-switch": started by a logout
  int auto_value = -1;       // "-auto N": started by a restart
  bool skip_instance_check = false;
};
// `text`: the arguments after the program name, joined by blanks.
CommandLine ParseCommandLine(const std::wstring& text);

// "zh_cn" for a Chinese locale of the system (LC_ALL, LC_MESSAGES, LANG), else "en".
std::wstring DefaultLanguage();

// The toolkit set up for a program: its skins and language tables in <root>/<folder>/res/ when
// that folder exists (the build folder), else in <root>/res/ (an installed program), the
// toolkit's images in <root>/res/, the language from the settings.
void SetUpToolkit(const std::wstring& root, const std::wstring& folder);

struct ProgramTraits {
  std::wstring title;            // both window titles
  std::string instance_name;     // names the per-user socket: "zelt_client", "zelt_server"
  std::wstring resource_folder;  // "client", "server"
  // Registers the program's own control classes (ProgramMain calls it first).
  std::function<void()> register_controls;
  // Creates and shows the main window after a successful login; the loop runs afterwards.
  std::function<void(User*, BrookNestTunnel*)> open_main_window;
};

// The whole run; returns the program's exit code (0, or -1 when it stopped early).
int RunProgram(int argc, char** argv, const ProgramTraits& traits);
// main() of both programs: the Qt application, the program's control classes, the run.
int ProgramMain(int argc, char** argv, const ProgramTraits& traits);

}  // namespace zelt::app
