#include "tools/zelt-demo-rdphost/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace zelt::demo {
namespace {

// Parent of every live process, read from /proc/PID/stat.
std::map<pid_t, pid_t> ParentTable() {
  std::map<pid_t, pid_t> parents;
  DIR* dir = opendir("/proc");
  if (!dir) return parents;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after its last ')' are fixed.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid) parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
  }
  closedir(dir);
  return parents;
}

}  // namespace

void BecomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  if (getppid() != parent) _exit(127);  // the host died before the line above
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int in = open("/dev/null", O_RDONLY);
  int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || out < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  execvp(args[0], args.data());
  _exit(127);
}

std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, pid_t> parents = ParentTable();
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parents) {
    pid_t p = ppid;
    // Bounded walk: a table read while processes come and go may hold a short cycle.
    for (int depth = 0; p > 1 && depth < 64; ++depth) {
      if (p == root) {
        found.push_back(pid);
        break;
      }
      auto it = parents.find(p);
      if (it == parents.end()) break;
      p = it->second;
    }
  }
  return found;
}

bool HasEnded(pid_t pid, int* status) {
  // Orphans reparented to the host are reaped too; their statuses are kept like any other.
  static std::map<pid_t, int> ended;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(-1, &st, WNOHANG);
    if (r <= 0) break;
    ended[r] = st;
  }
  auto it = ended.find(pid);
  if (it == ended.end()) return false;
  if (status) *status = it->second;
  return true;
}

void StopDescendants(int grace_ms) {
  const pid_t self = getpid();
  for (pid_t pid : Descendants(self)) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (;;) {
    HasEnded(-1);
    if (Descendants(self).empty()) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int round = 0; round < 20; ++round) {
    std::vector<pid_t> left = Descendants(self);
    if (left.empty()) break;
    for (pid_t pid : left) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    HasEnded(-1);
  }
}

void EndProcessesOfUser(uid_t uid) {
  if (uid == 0) return;  // never the machine's own processes
  for (int round = 0; round < 4; ++round) {
    std::vector<pid_t> found;
    DIR* dir = opendir("/proc");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      struct stat st {};
      if (pid > 0 && !*end && stat(("/proc/" + std::string(entry->d_name)).c_str(), &st) == 0 &&
          st.st_uid == uid)
        found.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    if (found.empty()) return;
    for (pid_t pid : found) kill(pid, round == 0 ? SIGTERM : SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

bool IsListening(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state)) continue;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace zelt::demo
