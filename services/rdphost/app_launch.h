// What an exec order may start: the alias of "||alias" looked up in the RemoteApp allow-list of
// the registry hive, its Path resolved (Windows paths through the drive map, application entries
// through their Exec line) and its command line chosen by CommandLineSetting. The result is an
// argument vector for execve, never a shell line. Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows_path.h"
#include "services/rdphost/exec_text.h"

namespace zelt::rdphost {

// Below HKEY_LOCAL_MACHINE; the alias follows. Publishing writes the same key.
inline constexpr const wchar_t* kAllowListKey =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
    L"Applications\\";

struct LaunchPlan {
  uint16_t result = 0;  // a RailExecResult; kExecOk when the plan can run
  std::string why;      // for the log when result is not kExecOk
  std::string alias;
  std::string program;            // absolute path of the executable
  std::vector<std::string> argv;  // argv[0] is the program
  std::string working_dir;        // empty: the user's home
};

// The plan for an exec order's program and arguments.
LaunchPlan PlanLaunch(const std::string& exec_program, const std::string& exec_arguments,
                      const platform::DriveMap& drives);

// The Remote Desktop port kept in the registry (PortNumber of RDP-Tcp, which the server program
// changes), else 3389.
int RegistryRdpPort();

}  // namespace zelt::rdphost
