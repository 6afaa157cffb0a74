// The process table of this machine read from /proc: the stand-in for the Windows process
// snapshot. Each call reads /proc afresh and keeps no state; any thread may call these.
// Processes that have ended but are not reaped yet (zombies) count as gone, as they would on
// Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

struct ProcessFacts {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  // File name of the executable without its folder; the name the program was started under
  // when the executable cannot be read (another user's process), else the kernel's short name.
  std::string exe_name;
};

// The live processes in ascending id order; false (and an empty list) when /proc cannot be read.
bool ListProcesses(std::vector<ProcessFacts>* processes);

// The facts of one live process; false when it is gone or unreadable.
bool ReadProcessFacts(std::uint32_t pid, ProcessFacts* facts);

// True when the two names are equal, ASCII letters compared without case.
bool SameExeName(const std::string& a, const std::string& b);

// The real user of the process and that user's account name (the decimal id when the account
// database does not know it). False when the process is gone or cannot be queried.
bool ReadProcessOwner(std::uint32_t pid, std::uint32_t* uid, std::string* account);

// Waits without a time limit until the process has ended; it need not be our child. 1 when it
// ended (also when it was gone already), 0 when it cannot be watched.
int WaitForProcessEnd(std::uint32_t pid);

// Sends `signal` (SIGKILL by default, as KillProcessById) to the process only while its
// executable name is still `exe_name` (SameExeName), so a recycled id is never hit. True when
// the signal was delivered.
bool SignalProcessIfNamed(std::uint32_t pid, const std::string& exe_name, int signal = 9);

}  // namespace zelt::platform
