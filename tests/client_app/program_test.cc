// The program zelt_client as real processes: a second start wakes the running one through the
// per-user socket and ends with -1, "-switch" and "-auto N" start anyway, and a socket left
// behind by a killed instance does not stop the next one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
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

}  // namespace
}  // namespace zelt::test
