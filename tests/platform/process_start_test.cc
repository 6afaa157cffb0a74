// Starting programs with a prepared standard input, and detached.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace zelt::test {
namespace {

TEST(ProcessStart, InputReachesTheProgramAndEndsWithEndOfFile) {
  const std::string out = MakeTempDir("input") + "/got";
  // `cat` stops only at end of file, so the test ends only if the pipe was closed behind it.
  int pid = zelt::platform::StartProcessWithInput({"sh", "-c", "cat > \"$0\"", out},
                                                  "secret line\nsecond\n");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(zelt::platform::WaitProcess(pid, 20000), 0);
  EXPECT_EQ(ReadFile(out), "secret line\nsecond\n");
  std::string cmdline = ReadFile("/proc/self/cmdline");
  EXPECT_EQ(cmdline.find("secret"), std::string::npos);
}

TEST(ProcessStart, InputIsRefusedOrDroppedSafely) {
  EXPECT_EQ(zelt::platform::StartProcessWithInput(
                {"true"}, std::string(zelt::platform::kMaxProcessInput + 1, 'x')),
            -1);
  EXPECT_EQ(zelt::platform::StartProcessWithInput({"/nonexistent/zelt-no-such-program"}, "x"), -1);
  EXPECT_EQ(zelt::platform::StartProcessWithInput({}, "x"), -1);
  // A program that never reads its input neither blocks the caller nor gets a broken pipe.
  int pid = zelt::platform::StartProcessWithInput(
      {"true"}, std::string(zelt::platform::kMaxProcessInput, 'x'));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(zelt::platform::WaitProcess(pid, 20000), 0);
}

TEST(ProcessStart, DetachedProgramRunsInItsOwnSessionAndIsReaped) {
  const std::string pid_file = MakeTempDir("detached") + "/pid";
  ASSERT_TRUE(zelt::platform::StartDetachedProcess(
      {"sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 30", pid_file}));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(pid_file); }));
  const pid_t pid = std::stoi(ReadFile(pid_file));
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1"), "/dev/null");
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Reaped in the background: no zombie stays behind.
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));

  EXPECT_FALSE(zelt::platform::StartDetachedProcess({"/nonexistent/zelt-no-such-program"}));
}

}  // namespace
}  // namespace zelt::test
