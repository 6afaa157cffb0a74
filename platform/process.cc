#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace zelt::platform {

bool KillProcessById(std::uint32_t pid, int signal) {
  // kill() reads 0 and negative ids as process groups; never let a stray id reach that.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

int StartProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return static_cast<int>(pid);
}

int WaitProcess(int pid, int timeout_ms) {
  if (pid <= 0) return -1;
  int status = 0;
  int waited_ms = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (waited_ms >= timeout_ms) return -1;
    timespec step{0, 5 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
    waited_ms += 5;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace zelt::platform
