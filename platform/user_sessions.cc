#include "platform/user_sessions.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/proc_table.h"

namespace zelt::platform {
namespace {

// A utmp file holds one entry per terminal; this is far beyond any real one.
constexpr std::size_t kMaxUtmpBytes = 8u << 20;

std::string UtmpPath() {
  const char* path = std::getenv(kUtmpFileVariable);
  if (path != nullptr && *path != '\0') return path;
  return _PATH_UTMPX;
}

template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

SessionState StateOf(const UserSession& session) {
  ProcessFacts facts;
  if (!ReadProcessFacts(session.pid, &facts)) return SessionState::kDisconnected;
  if (session.line.empty() || session.line[0] == ':' ||
      session.line.find("..") != std::string::npos) {
    return SessionState::kActive;
  }
  struct stat st {};
  if (::stat(("/dev/" + session.line).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    return SessionState::kActive;
  }
  // A terminal's access time moves with every key read from it.
  std::int64_t idle = static_cast<std::int64_t>(std::time(nullptr)) - st.st_atime;
  return idle >= kIdleAfterSeconds ? SessionState::kIdle : SessionState::kActive;
}

}  // namespace

bool ListUserSessions(std::vector<UserSession>* sessions, int* error) {
  sessions->clear();
  *error = 0;
  int fd = ::open(UtmpPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = errno;
    return false;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0 || bytes.size() >= kMaxUtmpBytes) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  for (size_t at = 0; at + sizeof(utmpx) <= bytes.size(); at += sizeof(utmpx)) {
    utmpx entry;
    std::memcpy(&entry, bytes.data() + at, sizeof entry);
    if (entry.ut_type != USER_PROCESS || entry.ut_pid <= 0) continue;
    UserSession session;
    session.user = Field(entry.ut_user);
    session.line = Field(entry.ut_line);
    session.host = Field(entry.ut_host);
    session.pid = static_cast<std::uint32_t>(entry.ut_pid);
    session.login_time = entry.ut_tv.tv_sec;
    if (session.user.empty()) continue;
    session.state = StateOf(session);
    sessions->push_back(std::move(session));
  }
  return true;
}

bool EndUserSession(const UserSession& session, bool log_off) {
  ProcessFacts leader;
  // Never init, and nothing when the entry outlived its process.
  if (session.pid <= 1 || !ReadProcessFacts(session.pid, &leader)) return false;
  pid_t pid = static_cast<pid_t>(session.pid);
  if (!log_off) return ::kill(pid, SIGHUP) == 0;
  pid_t sid = ::getsid(pid);
  if (sid <= 1) return false;
  std::vector<ProcessFacts> processes;
  ListProcesses(&processes);
  bool delivered = false;
  for (const ProcessFacts& p : processes) {
    pid_t member = static_cast<pid_t>(p.pid);
    if (member == ::getpid() || ::getsid(member) != sid) continue;
    // Stopped jobs see the hang-up only once they run again.
    bool hup = ::kill(member, SIGHUP) == 0;
    ::kill(member, SIGCONT);
    bool term = ::kill(member, SIGTERM) == 0;
    if (member == pid) delivered = hup || term;
  }
  return delivered;
}

}  // namespace zelt::platform
