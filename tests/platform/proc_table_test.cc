// The process table read from /proc: names, parents, owners, waiting for and signalling
// processes that are not our children.
#include "platform/proc_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {
namespace {

using zelt::platform::ProcessFacts;

bool Listed(std::uint32_t pid, ProcessFacts* out = nullptr) {
  std::vector<ProcessFacts> all;
  EXPECT_TRUE(zelt::platform::ListProcesses(&all));
  for (const ProcessFacts& p : all) {
    if (p.pid != pid) continue;
    if (out) *out = p;
    return true;
  }
  return false;
}

TEST(ProcTable, ListsLiveProcessesWithExecutableNameAndParent) {
  std::vector<ProcessFacts> all;
  ASSERT_TRUE(zelt::platform::ListProcesses(&all));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  ProcessFacts self;
  ASSERT_TRUE(Listed(static_cast<std::uint32_t>(getpid()), &self));
  EXPECT_EQ(self.exe_name, "platform_proc_table_test");
  EXPECT_EQ(self.parent_pid, static_cast<std::uint32_t>(getppid()));

  // A process started through a symbolic link is listed under the executable's real name.
  const std::string link = MakeTempDir("link") + "/renamed-sleeper";
  std::filesystem::create_symlink("/bin/sleep", link);
  ChildProcess child;
  ASSERT_TRUE(child.Start({link, "30"}));
  ProcessFacts facts;
  ASSERT_TRUE(WaitUntil([&] { return Listed(child.pid(), &facts) && facts.exe_name == "sleep"; }))
      << facts.exe_name;
  EXPECT_EQ(facts.parent_pid, static_cast<std::uint32_t>(getpid()));
}

TEST(ProcTable, ProcessesThatEndedAreGoneBeforeTheyAreReaped) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(0);
  // Not reaped yet: a zombie, which Windows would not list either.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(Listed(static_cast<std::uint32_t>(pid)));
  ProcessFacts facts;
  EXPECT_FALSE(zelt::platform::ReadProcessFacts(static_cast<std::uint32_t>(pid), &facts));
  EXPECT_EQ(zelt::platform::WaitForProcessEnd(static_cast<std::uint32_t>(pid)), 1);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(zelt::platform::WaitForProcessEnd(static_cast<std::uint32_t>(pid)), 1);
  EXPECT_EQ(zelt::platform::WaitForProcessEnd(0), 0);
}

TEST(ProcTable, NamesCompareWithoutLetterCase) {
  struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"mstsc.exe", "MSTSC.EXE", true},
               {"xfreerdp", "XFreeRDP", true},
               {"xfreerdp", "xfreerdp3", false},
               {"", "", true},
               {"a", "", false},
               {"\xC3\xA9", "\xC3\x89", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(zelt::platform::SameExeName(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(ProcTable, OwnerOfAProcess) {
  std::uint32_t uid = 12345;
  std::string account;
  ASSERT_TRUE(
      zelt::platform::ReadProcessOwner(static_cast<std::uint32_t>(getpid()), &uid, &account));
  EXPECT_EQ(uid, getuid());
  if (uid == 0) {
    EXPECT_EQ(account, "root");
  }
  EXPECT_FALSE(zelt::platform::ReadProcessOwner(0, &uid, &account));
}

TEST(ProcTable, WaitsForAProcessThatIsNotOurChild) {
  // sh starts the sleeper in the background and ends; the sleeper belongs to someone else then.
  const std::string pid_file = MakeTempDir("grandchild") + "/pid";
  ChildProcess shell;
  ASSERT_TRUE(shell.Start(
      {"sh", "-c", "sleep 0.5 & echo $! > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", pid_file}));
  ASSERT_NE(shell.Wait(), -1);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(pid_file); }));
  const auto pid = static_cast<std::uint32_t>(std::stoul(ReadFile(pid_file)));
  EXPECT_EQ(zelt::platform::WaitForProcessEnd(pid), 1);
  EXPECT_FALSE(Listed(pid));
}

TEST(ProcTable, SignalsOnlyAProcessThatStillHasTheName) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({"sleep", "30"}));
  const auto pid = static_cast<std::uint32_t>(child.pid());
  ASSERT_TRUE(WaitUntil([&] {
    ProcessFacts f;
    return zelt::platform::ReadProcessFacts(pid, &f) && f.exe_name == "sleep";
  }));
  EXPECT_FALSE(zelt::platform::SignalProcessIfNamed(pid, "xfreerdp", SIGKILL));
  EXPECT_TRUE(child.Running());
  EXPECT_TRUE(zelt::platform::SignalProcessIfNamed(pid, "SLEEP", SIGKILL));
  int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(zelt::platform::SignalProcessIfNamed(pid, "sleep", SIGKILL));
}

}  // namespace
}  // namespace zelt::test
