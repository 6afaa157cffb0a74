// Processes: starting a program without a shell (plain, with its standard input prepared, or
// detached), waiting for it, and ending one by its id. Stateless; any thread may call these.
// Children of StartProcess and StartProcessWithInput are the caller's to reap (WaitProcess);
// StartDetachedProcess reaps its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

// Ends the process at once (SIGKILL by default): the stand-in for "taskkill /F /PID". Refuses 0
// and ids that are not a single positive process id. True when the signal was delivered.
bool KillProcessById(std::uint32_t pid, int signal = 9);

// Starts argv[0] (a path, or a name looked up in PATH) with the given arguments, no shell.
// Returns the child's process id, or -1 when it could not be started.
int StartProcess(const std::vector<std::string>& argv);

// The most StartProcessWithInput hands over: what a pipe holds before anyone reads it.
inline constexpr std::size_t kMaxProcessInput = 4096;

// As StartProcess, with standard input a pipe that already holds `input` and is closed behind
// it, so the program reads `input` and then end of file. This is how a secret reaches a
// program without showing on its command line or in its environment. -1 when `input` is longer
// than kMaxProcessInput or the program could not be started.
int StartProcessWithInput(const std::vector<std::string>& argv, const std::string& input);

// Starts the program in a session of its own with its standard streams on /dev/null (the
// stand-in for a hidden window) and does not wait for it; it is reaped in the background.
// True when it started.
bool StartDetachedProcess(const std::vector<std::string>& argv);

// Waits for a child of this process. Returns its exit code, 128 + the signal that ended it,
// or -1 (not a child, or still running after timeout_ms; a negative timeout waits for ever).
int WaitProcess(int pid, int timeout_ms = -1);

}  // namespace zelt::platform
