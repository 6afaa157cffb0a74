#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <thread>

extern char** environ;

namespace zelt::platform {
namespace {

// argv as posix_spawn wants it; the strings stay owned by `argv`.
std::vector<char*> SpawnArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

int Spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attr) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args = SpawnArgs(argv);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], actions, attr, args.data(), environ) != 0) return -1;
  return static_cast<int>(pid);
}

}  // namespace

bool KillProcessById(std::uint32_t pid, int signal) {
  // kill() reads 0 and negative ids as process groups; never let a stray id reach that.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

int StartProcess(const std::vector<std::string>& argv) { return Spawn(argv, nullptr, nullptr); }

int StartProcessWithInput(const std::vector<std::string>& argv, const std::string& input) {
  if (input.size() > kMaxProcessInput || argv.empty() || argv[0].empty()) return -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The input goes into the pipe before the child exists and the write end is closed at once:
  // no reader can be gone yet (no SIGPIPE), and a child that never reads cannot block us.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  if (done != input.size()) {
    ::close(fds[0]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  int pid = Spawn(argv, &actions, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  return pid;
}

bool StartDetachedProcess(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  int pid = Spawn(argv, &actions, &attr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0) return false;
  // Nobody waits for a detached program; this keeps it from lingering as a zombie.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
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
