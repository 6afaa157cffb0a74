// The program zelt_client as real processes: a second start wakes the running one through the
// per-user socket and ends with -1, "-switch" and "-auto N" start anyway, and a socket left
// behind by a killed instance does not stop the next one; without a display, on a wrong option,
// and asked for help or its version, it says so and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <memory>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {
namespace {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = MakeTempDir("runtime");
    ::chmod(runtime_.c_str(), 0700);
    SetEnv("XDG_RUNTIME_DIR", runtime_.c_str());
    SetEnv("QT_QPA_PLATFORM", "offscreen");
  }

  std::string Socket() const { return runtime_ + "/zelt_client.sock"; }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {BinDir() + "/zelt_client"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<ChildProcess>();
    EXPECT_TRUE(child->Start(argv));
    return child;
  }

  // A first instance, serving its socket.
  std::unique_ptr<ChildProcess> StartFirst(const std::vector<std::string>& args = {}) {
    auto first = Start(args);
    EXPECT_TRUE(
        WaitUntil([&] { return std::filesystem::exists(Socket()); }, std::chrono::seconds(20)))
        << first->Output();
    return first;
  }

  // The exit code of a later start that should find the first one: -1 reads as 255.
  static int ExitCode(ChildProcess& child) {
    int status = child.Wait(std::chrono::seconds(20));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string runtime_;
};

TEST_F(ProgramTest, ALaterStartWakesTheRunningOneAndEnds) {
  auto first = StartFirst();
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-auto"}, {"-auto", "x1"}}) {
    auto later = Start(args);
    EXPECT_EQ(ExitCode(*later), 255) << later->Output();
  }
  EXPECT_TRUE(first->Running());
}

TEST_F(ProgramTest, SwitchAndAutoStartBesideTheRunningOne) {
  auto first = StartFirst();
  for (std::vector<std::string> args : {std::vector<std::string>{"-switch"}, {"-auto", "1"}}) {
    auto restarted = Start(args);
    // It does not ask the running one; it runs (and would serve once the first ends).
    EXPECT_EQ(restarted->Wait(std::chrono::milliseconds(1500)), -1) << restarted->Output();
    EXPECT_TRUE(restarted->Running());
  }
  EXPECT_TRUE(first->Running());
}

TEST_F(ProgramTest, ASocketLeftByAKilledInstanceDoesNotBlockTheNext) {
  auto first = StartFirst();
  first->Stop(9);
  ASSERT_TRUE(std::filesystem::exists(Socket()));
  auto next = Start();
  // It starts (no running instance answers) and takes the socket over.
  EXPECT_EQ(next->Wait(std::chrono::milliseconds(1500)), -1) << next->Output();
  auto later = Start();
  EXPECT_EQ(ExitCode(*later), 255) << later->Output();
  EXPECT_TRUE(next->Running());
}

TEST_F(ProgramTest, ExplainsItselfBeforeAnyWindow) {
  const std::map<std::string, std::string> no_display = {
      {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  std::map<std::string, std::string> xcb_without_display = no_display;
  xcb_without_display["QT_QPA_PLATFORM"] = "xcb";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string says;
  } cases[] = {
      {{}, no_display, 1, "zelt_client: needs a graphical session (DISPLAY or WAYLAND_DISPLAY)\n"},
      {{"-switch"}, xcb_without_display, 1, "needs a graphical session"},
      {{"--bogus"}, {}, 2, "zelt_client: unknown option --bogus (see --help)\n"},
      {{"switch"}, {}, 2, "unknown option switch"},
      {{"--help"}, no_display, 0, "usage: zelt_client [-switch | -auto N]\n"},
      {{"--version"}, no_display, 0, "zelt_client " ZELT_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no option)" : c.args[0]);
    std::vector<std::string> argv = {BinDir() + "/zelt_client"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child;
    ASSERT_TRUE(child.Start(argv, c.env));
    EXPECT_EQ(ExitCode(child), c.code) << child.Output();
    EXPECT_NE(child.Output().find(c.says), std::string::npos) << child.Output();
  }
  // None of them opened the instance socket.
  EXPECT_FALSE(std::filesystem::exists(Socket()));
}

}  // namespace
}  // namespace zelt::test
