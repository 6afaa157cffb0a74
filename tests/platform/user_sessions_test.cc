// Login sessions from a utmp file written here: which entries count, how their state is read,
// and ending one.
#include "platform/user_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/proc_table.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace zelt::test {
namespace {

using zelt::platform::SessionState;
using zelt::platform::UserSession;

utmpx Entry(short type, const std::string& user, const std::string& line, pid_t pid) {
  utmpx e;
  std::memset(&e, 0, sizeof e);
  e.ut_type = type;
  e.ut_pid = pid;
  std::strncpy(e.ut_user, user.c_str(), sizeof e.ut_user);
  std::strncpy(e.ut_line, line.c_str(), sizeof e.ut_line);
  std::strncpy(e.ut_host, "10.0.0.7", sizeof e.ut_host);
  e.ut_tv.tv_sec = 1700000000;
  return e;
}

void WriteUtmp(const std::vector<utmpx>& entries) {
  const std::string path = MakeTempDir("utmp") + "/utmp";
  std::ofstream out(path, std::ios::binary);
  for (const utmpx& e : entries) out.write(reinterpret_cast<const char*>(&e), sizeof e);
  out.close();
  SetEnv(zelt::platform::kUtmpFileVariable, path.c_str());
}

// A program in a session of its own, as a login would start it.
pid_t StartSession(const std::vector<std::string>& argv) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// A process id that belongs to nobody now.
pid_t EndedPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<UserSession> Sessions() {
  std::vector<UserSession> sessions;
  int error = -1;
  EXPECT_TRUE(zelt::platform::ListUserSessions(&sessions, &error));
  EXPECT_EQ(error, 0);
  return sessions;
}

TEST(UserSessions, LoggedInUsersWithTheirStates) {
  const pid_t alive = StartSession({"sleep", "30"});
  // A terminal of our own whose last input lies an hour back.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string tty = ptsname(master);
  timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tty.c_str(), times, 0), 0);
  const std::string idle_line = tty.substr(std::strlen("/dev/"));
  timespec fresh[2] = {{time(nullptr), 0}, {time(nullptr), 0}};

  WriteUtmp({Entry(BOOT_TIME, "reboot", "~", 0), Entry(LOGIN_PROCESS, "LOGIN", "tty2", alive),
             Entry(USER_PROCESS, "alice", ":0", alive),
             Entry(USER_PROCESS, "bob", "pts/99", EndedPid()),
             Entry(USER_PROCESS, "carol", idle_line, alive),
             Entry(DEAD_PROCESS, "dave", "pts/5", alive)});
  std::vector<UserSession> s = Sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].user, "alice");
  EXPECT_EQ(s[0].line, ":0");
  EXPECT_EQ(s[0].host, "10.0.0.7");
  EXPECT_EQ(s[0].pid, static_cast<std::uint32_t>(alive));
  EXPECT_EQ(s[0].login_time, 1700000000);
  EXPECT_EQ(s[0].state, SessionState::kActive);
  EXPECT_EQ(s[1].user, "bob");
  EXPECT_EQ(s[1].state, SessionState::kDisconnected);
  EXPECT_EQ(s[2].user, "carol");
  EXPECT_EQ(s[2].state, SessionState::kIdle);

  // Input on the terminal makes it active again.
  ASSERT_EQ(utimensat(AT_FDCWD, tty.c_str(), fresh, 0), 0);
  EXPECT_EQ(Sessions()[2].state, SessionState::kActive);
  close(master);
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
}

TEST(UserSessions, MissingFileIsNobodyLoggedInAndAnUnreadableOneFails) {
  SetEnv(zelt::platform::kUtmpFileVariable, (MakeTempDir("none") + "/utmp").c_str());
  EXPECT_TRUE(Sessions().empty());

  SetEnv(zelt::platform::kUtmpFileVariable, MakeTempDir("folder").c_str());
  std::vector<UserSession> sessions;
  int error = 0;
  // A folder opens but cannot be read.
  EXPECT_FALSE(zelt::platform::ListUserSessions(&sessions, &error));
  EXPECT_EQ(error, EISDIR);
}

TEST(UserSessions, LogOffEndsTheWholeSessionDisconnectOnlyHangsUp) {
  const std::string marker = MakeTempDir("session") + "/job";
  // A login shell with a job of its own, both in one session.
  const pid_t shell = StartSession(
      {"sh", "-c", "sleep 30 & echo $! > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; wait", marker});
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }));
  const pid_t job = std::stoi(ReadFile(marker));
  WriteUtmp({Entry(USER_PROCESS, "alice", "pts/7", shell)});
  ASSERT_EQ(Sessions().size(), 1u);
  EXPECT_TRUE(zelt::platform::EndUserSession(Sessions()[0], true));
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Gone, or a zombie waiting for whoever adopted it.
  zelt::platform::ProcessFacts facts;
  EXPECT_TRUE(WaitUntil(
      [&] { return !zelt::platform::ReadProcessFacts(static_cast<std::uint32_t>(job), &facts); }));

  const pid_t leader = StartSession({"sleep", "30"});
  WriteUtmp({Entry(USER_PROCESS, "bob", "pts/8", leader)});
  EXPECT_TRUE(zelt::platform::EndUserSession(Sessions()[0], false));
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;

  // The entry outlived its process: nothing to end.
  WriteUtmp({Entry(USER_PROCESS, "carol", "pts/9", EndedPid())});
  EXPECT_FALSE(zelt::platform::EndUserSession(Sessions()[0], true));
  EXPECT_FALSE(zelt::platform::EndUserSession(Sessions()[0], false));
}

}  // namespace
}  // namespace zelt::test
