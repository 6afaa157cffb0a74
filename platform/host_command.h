// Running the host's administration programs (useradd, chpasswd, nft, systemctl, xrdp) and
// starting programs that outlive the call (services, the netsh helper). Always from an argument
// vector, never through a shell. Stateless; any thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

struct CommandResult {
  // Exit code; 128 + signal when a signal ended it; -1 when it could not be started or was
  // killed at the deadline.
  int exit_code = -1;
  std::string output;  // standard output and error together, at most 64 KiB
};

// Runs argv[0] (a path, or a name looked up in PATH and then /usr/local/sbin, /usr/sbin, /sbin)
// with LC_ALL=C, writes `stdin_text` to its standard input and closes it, and waits at most
// `timeout_ms` (then kills its process group).
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                         int timeout_ms = 60000);

// Starts argv[0] in a session of its own, detached from this process (nothing to reap), with
// standard input from /dev/null and output appended to `log_path` (or /dev/null). Returns 0 and
// the process id, or the errno of the failed start (ENOENT for a missing program).
int StartDetached(const std::vector<std::string>& argv, int* pid, const std::string& log_path = "");

// The start time (clock ticks since boot, /proc/PID/stat) of a live process; false when no such
// process runs (a zombie counts as gone). Together with the id it names one process for good.
bool ProcessStartTicks(int pid, std::uint64_t* ticks);

// Sends `signal` to the process group led by `pid` (the detached programs lead their own), or
// to the process alone when it left that group.
bool SignalProcessGroup(int pid, int signal);

// Splits a command line as Windows programs split theirs: blanks separate arguments, double
// quotes group blanks and are removed, a backslash escapes a quote.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);

// The full path of a program name as RunCommand would find it; empty when there is none.
std::string FindProgram(const std::string& name);

}  // namespace zelt::platform
