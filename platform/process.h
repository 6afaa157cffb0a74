// Processes: ending one by its id and starting a program without a shell. Stateless; any
// thread may call these. Started children are the caller's to reap (WaitProcess).
#pragma once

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

// Waits for a child of this process. Returns its exit code, 128 + the signal that ended it,
// or -1 (not a child, or still running after timeout_ms; a negative timeout waits for ever).
int WaitProcess(int pid, int timeout_ms = -1);

}  // namespace zelt::platform
