// The systemd user unit that stands for a service of the wrapper: its file, its text and the
// checks on a service name. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

namespace zelt::nssm {

// Letters, digits, '_' and '-' only, 1 to 64 characters: a name that cannot leave the unit
// folder or change what systemctl is asked.
bool IsValidServiceName(const std::string& name);

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user; empty without a home.
std::string UnitFolder();

// The unit text that runs `program` with `args` and restarts it when it fails.
std::string UnitText(const std::string& name, const std::string& program,
                     const std::vector<std::string>& args);

// One argument of ExecStart: quoted, with the characters systemd reads specially escaped.
std::string ExecArgument(const std::string& arg);

}  // namespace zelt::nssm
