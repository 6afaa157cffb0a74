#include "platform/host_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zelt::platform {

namespace {

constexpr size_t kOutputLimit = 64 * 1024;

// Everything execve needs, prepared before fork: after fork only async-signal-safe calls.
struct ExecImage {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  bool Prepare(const std::vector<std::string>& in, bool c_locale) {
    if (in.empty() || in[0].empty()) return false;
    path = FindProgram(in[0]);
    if (path.empty()) return false;
    args = in;
    for (char** e = environ; e && *e; ++e) {
      if (c_locale && std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
      env.emplace_back(*e);
    }
    if (c_locale) env.emplace_back("LC_ALL=C");
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return true;
  }
};

// In a child: default signal handling, nothing blocked, and no descriptor of the parent beyond
// the standard three (a listening socket of the parent must not live on in a service).
void ResetChild() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT})
    sigaction(sig, &dfl, nullptr);
}

void CloseFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < 1024; ++fd) close(fd);
}

void WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Messages on a start's report pipe: {kReportPid, pid} from a middle child, {kReportErrno,
// errno} when the program could not be started. The pipe closes at a successful execve.
constexpr int kReportPid = 1;
constexpr int kReportErrno = 2;

// In a child, after its standard descriptors are set: execs the program, or reports why not.
[[noreturn]] void ExecOrReport(const ExecImage& image, int report_fd) {
  // The report pipe must survive until execve closes it: it moves to descriptor 3.
  if (report_fd != 3) {
    dup3(report_fd, 3, O_CLOEXEC);
    report_fd = 3;
  }
  CloseFrom(4);
  execve(image.path.c_str(), image.argv.data(), image.envp.data());
  int msg[2] = {kReportErrno, errno};
  WriteAll(report_fd, msg, sizeof msg);
  _exit(127);
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* env_path = std::getenv("PATH");
  std::string dirs = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
  // Administration programs live in sbin, which a normal user's PATH may leave out.
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::stringstream ss(dirs);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& stdin_text,
                         int timeout_ms) {
  CommandResult result;
  ExecImage image;
  if (!image.Prepare(argv, true)) return result;
  int input[2], output[2], report[2];
  // A socket for standard input, so a child that stops reading early cannot raise SIGPIPE here.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return result;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return result;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    ResetChild();
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    ExecOrReport(image, report[1]);
  }
  close(input[0]);
  close(output[1]);
  close(report[1]);
  if (pid < 0) {
    for (int fd : {input[1], output[0], report[0]}) close(fd);
    return result;
  }
  int msg[2];
  ssize_t got;
  do {
    got = read(report[0], msg, sizeof msg);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof msg)) {
    close(input[1]);
    close(output[0]);
    waitpid(pid, nullptr, 0);
    return result;
  }

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  fcntl(input[1], F_SETFL, O_NONBLOCK);
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int in_fd = input[1];
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = output[0];
  int status = 0;
  bool exited = false;
  Clock::time_point drain_until{};
  char buf[4096];
  while (true) {
    if (!exited) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
        // A daemon the command left behind may keep the output open: read what is there, then
        // stop.
        drain_until = Clock::now() + std::chrono::milliseconds(200);
      }
    }
    if (exited && (out_fd < 0 || Clock::now() >= drain_until)) break;
    if (!exited && RemainingMs(deadline) == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      if (in_fd >= 0) close(in_fd);
      if (out_fd >= 0) close(out_fd);
      result.exit_code = -1;
      return result;
    }
    pollfd fds[2];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    poll(fds, static_cast<nfds_t>(n), 20);
    for (int i = 0; i < n; ++i) {
      if (fds[i].fd == out_fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t r = read(out_fd, buf, sizeof buf);
        if (r > 0) {
          size_t room = kOutputLimit - std::min(kOutputLimit, result.output.size());
          result.output.append(buf, std::min(room, static_cast<size_t>(r)));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(out_fd);
          out_fd = -1;
        }
      } else if (fds[i].fd == in_fd && (fds[i].revents & (POLLOUT | POLLHUP | POLLERR))) {
        ssize_t w = send(in_fd, stdin_text.data() + written, stdin_text.size() - written,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) written += static_cast<size_t>(w);
        if (written == stdin_text.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
          close(in_fd);
          in_fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  result.exit_code = ExitCode(status);
  return result;
}

int StartDetached(const std::vector<std::string>& argv, int* pid, const std::string& log_path) {
  ExecImage image;
  if (argv.empty() || argv[0].empty()) return EINVAL;
  if (!image.Prepare(argv, false)) return ENOENT;
  const std::string log = log_path.empty() ? "/dev/null" : log_path;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t middle = fork();
  if (middle == 0) {
    pid_t service = fork();
    if (service == 0) {
      setsid();
      ResetChild();
      int in = open("/dev/null", O_RDONLY);
      int out = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      if (out < 0) out = open("/dev/null", O_WRONLY);
      if (in >= 0) dup2(in, 0);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      ExecOrReport(image, report[1]);
    }
    int msg[2] = {service > 0 ? kReportPid : kReportErrno, service > 0 ? service : errno};
    WriteAll(report[1], msg, sizeof msg);
    _exit(0);
  }
  close(report[1]);
  if (middle < 0) {
    int err = errno;
    close(report[0]);
    return err;
  }
  waitpid(middle, nullptr, 0);
  // The program's failed exec can be reported before the middle process reports its pid, so
  // the order of the two messages says nothing: a failure wins whenever it comes.
  int started = 0;
  int failure = 0;
  int msg[2];
  while (true) {
    ssize_t r = read(report[0], msg, sizeof msg);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(sizeof msg)) break;
    if (msg[0] == kReportPid) {
      started = msg[1];
    } else {
      failure = msg[1] != 0 ? msg[1] : EIO;
    }
  }
  close(report[0]);
  if (failure != 0) return failure;
  if (started <= 0) return EIO;
  *pid = started;
  return 0;
}

bool ProcessStartTicks(int pid, std::uint64_t* ticks) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The command name may hold blanks and parentheses; the fields start after the last ')'.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return false;
  std::istringstream fields(stat.substr(close_paren + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return false;
  std::string field;
  // starttime is field 22; the state was field 3.
  for (int i = 4; i <= 22; ++i) {
    if (!(fields >> field)) return false;
  }
  *ticks = std::strtoull(field.c_str(), nullptr, 10);
  return true;
}

bool SignalProcessGroup(int pid, int signal) {
  if (pid <= 1) return false;
  // A program that left the group it was started in still gets the signal itself.
  return kill(-pid, signal) == 0 || kill(pid, signal) == 0;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> out;
  std::wstring current;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    wchar_t c = line[i];
    if (c == L'\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == L'\\') {
        ++n;
        ++i;
      }
      if (i < line.size() && line[i] == L'"') {
        current.append(n / 2, L'\\');
        if (n % 2 == 1) {
          current += L'"';
        } else {
          quoted = !quoted;
        }
      } else {
        current.append(n, L'\\');
        --i;
      }
      in_arg = true;
    } else if (c == L'"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
        current += L'"';
        ++i;
      } else {
        quoted = !quoted;
      }
      in_arg = true;
    } else if ((c == L' ' || c == L'\t') && !quoted) {
      if (in_arg) out.push_back(current);
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) out.push_back(current);
  return out;
}

}  // namespace zelt::platform
