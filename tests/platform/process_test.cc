#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "tests/support/child_process.h"

namespace {

TEST(Process, KillRefusesIdsThatWouldReachMoreThanOneProcess) {
  // kill() would read these as "my group" or "every process".
  for (std::uint32_t pid : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    EXPECT_FALSE(zelt::platform::KillProcessById(pid)) << pid;
  }
}

TEST(Process, KillEndsARunningProcess) {
  zelt::test::ChildProcess child;
  ASSERT_TRUE(child.Start({"sleep", "30"}));
  ASSERT_TRUE(zelt::platform::KillProcessById(static_cast<std::uint32_t>(child.pid())));
  int status = child.Wait();
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Process, StartRunsAProgramWithoutAShell) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      // Shell syntax reaches the program as plain text.
      {{"sh", "-c", "exit \"$0\"", "3"}, 3},
      {{"test", "a;b", "=", "a;b"}, 0},
  };
  for (const Case& c : cases) {
    int pid = zelt::platform::StartProcess(c.argv);
    ASSERT_GT(pid, 0) << c.argv[0];
    EXPECT_EQ(zelt::platform::WaitProcess(pid, 10000), c.exit_code) << c.argv[0];
  }
}

TEST(Process, StartAndWaitReportFailures) {
  EXPECT_EQ(zelt::platform::StartProcess({}), -1);
  EXPECT_EQ(zelt::platform::StartProcess({"/nonexistent/zelt-no-such-program"}), -1);
  int pid = zelt::platform::StartProcess({"sleep", "30"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(zelt::platform::WaitProcess(pid, 0), -1);  // still running
  ASSERT_TRUE(zelt::platform::KillProcessById(static_cast<std::uint32_t>(pid)));
  EXPECT_EQ(zelt::platform::WaitProcess(pid, 10000), 128 + SIGKILL);
  EXPECT_EQ(zelt::platform::WaitProcess(pid, 0), -1);  // already reaped
}

}  // namespace
