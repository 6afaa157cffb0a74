#include "platform/proc_table.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace zelt::platform {
namespace {

std::string ProcPath(std::uint32_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct StatLine {
  std::string comm;
  char state = '?';
  std::uint32_t parent_pid = 0;
  unsigned long long start_time = 0;
};

// /proc/PID/stat: "pid (comm) state ppid ... starttime ..."; comm may hold blanks and ")".
bool ReadStat(std::uint32_t pid, StatLine* stat) {
  std::string text;
  if (!ReadSmallFile(ProcPath(pid, "stat"), &text)) return false;
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  stat->comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field && fields.size() < 20) fields.push_back(field);
  // fields[0] is the state (field 3 of the line), fields[19] the start time (field 22).
  if (fields.size() < 20 || fields[0].empty()) return false;
  stat->state = fields[0][0];
  stat->parent_pid = static_cast<std::uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  stat->start_time = std::strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

bool IsGone(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

std::string ExeName(std::uint32_t pid, const std::string& comm) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
    return BaseName(path);
  }
  std::string cmdline;
  if (ReadSmallFile(ProcPath(pid, "cmdline"), &cmdline)) {
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (!argv0.empty()) return BaseName(argv0);
  }
  return comm;
}

int PidfdOpen(std::uint32_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool ValidPid(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

}  // namespace

bool ReadProcessFacts(std::uint32_t pid, ProcessFacts* facts) {
  if (!ValidPid(pid)) return false;
  StatLine stat;
  if (!ReadStat(pid, &stat) || IsGone(stat.state)) return false;
  facts->pid = pid;
  facts->parent_pid = stat.parent_pid;
  facts->exe_name = ExeName(pid, stat.comm);
  return true;
}

bool ListProcesses(std::vector<ProcessFacts>* processes) {
  processes->clear();
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  std::vector<std::uint32_t> pids;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (*name == '\0' || !std::all_of(name, name + std::strlen(name), ::isdigit)) continue;
    unsigned long pid = std::strtoul(name, nullptr, 10);
    if (pid > 0 && pid <= static_cast<unsigned long>(INT_MAX)) {
      pids.push_back(static_cast<std::uint32_t>(pid));
    }
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  for (std::uint32_t pid : pids) {
    ProcessFacts facts;
    if (ReadProcessFacts(pid, &facts)) processes->push_back(std::move(facts));
  }
  return true;
}

bool SameExeName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool ReadProcessOwner(std::uint32_t pid, std::uint32_t* uid, std::string* account) {
  if (!ValidPid(pid)) return false;
  std::string status;
  if (!ReadSmallFile(ProcPath(pid, "status"), &status)) return false;
  size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  unsigned long real = std::strtoul(status.c_str() + at + 5, &end, 10);
  if (end == status.c_str() + at + 5) return false;
  *uid = static_cast<std::uint32_t>(real);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(real), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    *account = found->pw_name;
  } else {
    *account = std::to_string(real);
  }
  return true;
}

int WaitForProcessEnd(std::uint32_t pid) {
  if (!ValidPid(pid)) return 0;
  int fd = PidfdOpen(pid);
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    return r > 0 ? 1 : 0;
  }
  if (errno == ESRCH) return 1;
  // Without process descriptors: watch the start time, so a recycled id counts as an end.
  StatLine first;
  if (!ReadStat(pid, &first)) return ::access(ProcPath(pid, "").c_str(), F_OK) != 0 ? 1 : 0;
  if (IsGone(first.state)) return 1;
  for (;;) {
    StatLine now;
    if (!ReadStat(pid, &now) || IsGone(now.state) || now.start_time != first.start_time) return 1;
    timespec step{0, 100 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
}

bool SignalProcessIfNamed(std::uint32_t pid, const std::string& exe_name, int signal) {
  if (!ValidPid(pid)) return false;
  int fd = PidfdOpen(pid);
  ProcessFacts facts;
  bool same = ReadProcessFacts(pid, &facts) && SameExeName(facts.exe_name, exe_name);
  bool sent = false;
  if (same) {
#ifdef SYS_pidfd_send_signal
    if (fd >= 0) {
      // The descriptor was opened before the name was read: it still names that process.
      sent = ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
    } else {
      sent = ::kill(static_cast<pid_t>(pid), signal) == 0;
    }
#else
    sent = ::kill(static_cast<pid_t>(pid), signal) == 0;
#endif
  }
  if (fd >= 0) ::close(fd);
  return sent;
}

}  // namespace zelt::platform
