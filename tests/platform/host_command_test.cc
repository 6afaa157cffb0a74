// Running administration programs and starting detached ones: exit codes, standard input,
// deadlines, exec failures, and what a detached program inherits.
#include "platform/host_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace {

using zelt::platform::CommandResult;
using zelt::platform::RunCommand;
using zelt::platform::SplitCommandLine;
using zelt::platform::StartDetached;

TEST(RunCommand, ReportsExitCodeOutputAndInput) {
  CommandResult r = RunCommand({"sh", "-c", "read line; echo \"got $line\"; echo err >&2; exit 7"},
                               "secret-line\n");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.output, "got secret-line\nerr\n");
  EXPECT_EQ(RunCommand({"sh", "-c", "kill -TERM $$"}).exit_code, 128 + SIGTERM);
}

TEST(RunCommand, FailsForMissingProgramsAndAtTheDeadline) {
  EXPECT_EQ(RunCommand({"zelt-no-such-program"}).exit_code, -1);
  EXPECT_EQ(RunCommand({}).exit_code, -1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCommand({"sleep", "30"}, "", 300).exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(RunCommand, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  // A large input to a program that never reads it: no SIGPIPE here, a normal result.
  EXPECT_EQ(RunCommand({"true"}, std::string(1 << 20, 'x')).exit_code, 0);
}

TEST(StartDetached, StartsInASessionOfItsOwnWithoutOurDescriptors) {
  uint16_t port = 0;
  int listener = zelt::test::ListenLoopback(&port);
  // ListenLoopback's socket is close-on-exec; a plain one is what must not leak.
  int leaky = dup(listener);
  const std::string log = zelt::test::MakeTempDir("detached") + "/out.log";
  int pid = 0;
  ASSERT_EQ(StartDetached(
                {"sh", "-c", "ls /proc/self/fd | wc -l; echo sid=$(cut -d' ' -f6 /proc/$$/stat)"},
                &pid, log),
            0);
  EXPECT_GT(pid, 1);
  ASSERT_TRUE(zelt::test::WaitUntil(
      [&] { return zelt::test::ReadFile(log).find("sid=") != std::string::npos; }));
  const std::string out = zelt::test::ReadFile(log);
  // 0, 1, 2 and the descriptor ls itself opens.
  EXPECT_EQ(std::stoi(out), 4) << out;
  EXPECT_NE(out.find("sid=" + std::to_string(pid)), std::string::npos) << out;
  close(leaky);
  close(listener);
}

TEST(StartDetached, ReportsAProgramThatCannotStart) {
  int pid = 0;
  EXPECT_EQ(StartDetached({"zelt-no-such-program"}, &pid), ENOENT);
  const std::string dir = zelt::test::MakeTempDir("noexec");
  zelt::test::WriteFile(dir + "/plain", "not a program");
  std::filesystem::permissions(dir + "/plain", std::filesystem::perms::owner_all);
  EXPECT_NE(StartDetached({dir + "/plain"}, &pid), 0);
}

TEST(ProcessStartTicks, TellsALiveProcessFromAnEndedOne) {
  std::uint64_t ticks = 0;
  EXPECT_TRUE(zelt::platform::ProcessStartTicks(getpid(), &ticks));
  EXPECT_GT(ticks, 0u);
  EXPECT_FALSE(zelt::platform::ProcessStartTicks(0, &ticks));
  int pid = 0;
  ASSERT_EQ(StartDetached({"true"}, &pid), 0);
  EXPECT_TRUE(
      zelt::test::WaitUntil([&] { return !zelt::platform::ProcessStartTicks(pid, &ticks); }));
}

TEST(SplitCommandLine, SplitsAsWindowsPrograms) {
  const struct {
    std::wstring line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"netsh advfirewall firewall add rule name=\"ZELT_Remote_5000\" protocol=TCP",
       {L"netsh", L"advfirewall", L"firewall", L"add", L"rule", L"name=ZELT_Remote_5000",
        L"protocol=TCP"}},
      {L"\"C:\\Program Files\\a.exe\"  -x\t\"two words\"",
       {L"C:\\Program Files\\a.exe", L"-x", L"two words"}},
      {L"a\\\\\"b c\" d", {L"a\\b c", L"d"}},
      {L"say \\\"hi\\\"", {L"say", L"\"hi\""}},
      {L"\"\" x", {L"", L"x"}},
      {L"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args);
}

}  // namespace
