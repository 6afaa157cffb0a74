// The process, window and session helpers on the real process table, an Xvfb of this test and a
// utmp file written here. Processes run under a program name of this test alone, so tests of
// other processes on the machine never interfere.
#include "remoteapp/process_helpers.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/proc_table.h"
#include "platform/user_sessions.h"
#include "remoteapp/rdp_client.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_rdp_client/fake_rdp.h"
#include "tests/support/fresh_places.h"
#include "tests/support/xvfb_display.h"

extern char** environ;

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

class ProcessHelpersTest : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    // A folder others may enter, so a process of another account can run the copy too.
    char dir[] = "/tmp/zelt-helpers-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    chmod(dir, 0755);
    name_ = "zelt-sleep-" + std::to_string(getpid());
    fs::copy_file("/bin/sleep", dir_ + "/" + name_);
  }
  void TearDown() override {
    children_.clear();
    fs::remove_all(dir_);
    FreshPlaces::TearDown();
  }

  std::string Program() const { return dir_ + "/" + name_; }
  std::wstring Upper() const {
    std::string upper = name_;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s2ws(upper);
  }

  ChildProcess& Run(const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(Program());
    argv.push_back("30");
    children_.push_back(std::make_unique<ChildProcess>());
    EXPECT_TRUE(children_.back()->Start(argv));
    const pid_t pid = children_.back()->pid();
    EXPECT_TRUE(WaitUntil([&] {
      ProcessFacts facts;
      return zelt::platform::ReadProcessFacts(pid, &facts) && facts.exe_name == name_;
    }));
    return *children_.back();
  }

  using ProcessFacts = zelt::platform::ProcessFacts;
  std::string dir_;
  std::string name_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(ProcessHelpersTest, RunningStartingAndStoppingByExecutableName) {
  EXPECT_EQ(IsProcessRunning(Upper().c_str()), 0);
  EXPECT_EQ(StopThirtySoft(Upper().c_str()), 0);
  ChildProcess& first = Run();
  ChildProcess& second = Run();
  EXPECT_EQ(IsProcessRunning(Upper().c_str()), 1);
  EXPECT_EQ(IsProcessRunning(nullptr), 0);

  // Only the first one listed (the lower id) ends.
  ChildProcess& lower = first.pid() < second.pid() ? first : second;
  ChildProcess& higher = first.pid() < second.pid() ? second : first;
  EXPECT_NE(StopThirtySoft(Upper().c_str()), 0);
  EXPECT_NE(lower.Wait(), -1);
  EXPECT_TRUE(higher.Running());
  EXPECT_NE(StopThirtySoft(Upper().c_str()), 0);
  EXPECT_NE(higher.Wait(), -1);
  EXPECT_EQ(IsProcessRunning(Upper().c_str()), 0);

  // Started without arguments and not waited for: a script that leaves a mark.
  const std::string script = dir_ + "/start.sh";
  WriteFile(script, "#!/bin/sh\necho started > \"" + dir_ + "/mark.tmp\" && mv \"" + dir_ +
                        "/mark.tmp\" \"" + dir_ + "/mark\"\n");
  fs::permissions(script, fs::perms::owner_all);
  std::wstring path = s2ws(script);
  EXPECT_EQ(StartThirtySoft(path), 1);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir_ + "/mark"); }));
  std::wstring missing = L"/nonexistent/zelt-no-such-program";
  EXPECT_EQ(StartThirtySoft(missing), 0);
}

TEST_F(ProcessHelpersTest, IsAppCountsProcessesOfAccountsOtherThanSystem) {
  EXPECT_EQ(IsApp(Upper().c_str()), 0);
  Run();
  if (getuid() != 0) {
    EXPECT_EQ(IsApp(Upper().c_str()), 1);
    return;
  }
  // Root is "SYSTEM": its processes alone do not count.
  EXPECT_EQ(IsApp(Upper().c_str()), 0);
  Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(IsApp(Upper().c_str()), 1);
}

TEST_F(ProcessHelpersTest, RemoteDesktopClientProcessesAndParents) {
  // The client setting names the program; its file name is what counts, in any letter case.
  SetVantorConfig(zelt::common::kSettingsSection, zelt::remoteapp::kRdpClientKey,
                  (L"/usr/local/bin/" + Upper()).c_str());
  EXPECT_TRUE(GetAllMstscProcessIds().empty());
  EXPECT_EQ(FindMstscChildProcess(static_cast<DWORD>(getpid())), 0u);
  const pid_t a = Run().pid();
  const pid_t b = Run().pid();
  EXPECT_EQ(GetAllMstscProcessIds(), (std::vector<DWORD>{static_cast<DWORD>(std::min(a, b)),
                                                         static_cast<DWORD>(std::max(a, b))}));
  EXPECT_EQ(FindMstscChildProcess(static_cast<DWORD>(getpid())),
            static_cast<DWORD>(std::min(a, b)));
  EXPECT_EQ(FindMstscChildProcess(static_cast<DWORD>(a)), 0u);
  EXPECT_EQ(GetParentProcessId(static_cast<DWORD>(a)), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetParentProcessId(0), 0u);
}

TEST_F(ProcessHelpersTest, WindowsByTitleAndOwner) {
  SetEnv("DISPLAY", nullptr);
  EXPECT_FALSE(IsWindowAlive(L"RemoteApp"));
  EXPECT_EQ(GetWindowTitleByProcessId(static_cast<DWORD>(getpid())), L"");

  XvfbDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  ChildProcess client;
  ASSERT_TRUE(
      client.Start({FakeRdpClientPath(), "x.rdp"},
                   {{"ZELT_FAKE_RDP_MODE", "keep"}, {"ZELT_FAKE_RDP_TITLE", "记事本 - 应用"}}));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowAlive(L"记事本 - 应用"); }));
  EXPECT_FALSE(IsWindowAlive(L"记事本"));
  EXPECT_FALSE(IsWindowAlive(L"记事本 - 应用 "));
  EXPECT_EQ(GetWindowTitleByProcessId(static_cast<DWORD>(client.pid())), L"记事本 - 应用");
  EXPECT_EQ(GetWindowTitleByProcessId(static_cast<DWORD>(getpid())), L"");
}

// Sessions from a utmp file of this test.
class SessionHelpersTest : public FreshPlaces {
 protected:
  static utmpx Entry(const std::string& user, const std::string& line, pid_t pid) {
    utmpx e;
    std::memset(&e, 0, sizeof e);
    e.ut_type = USER_PROCESS;
    e.ut_pid = pid;
    std::strncpy(e.ut_user, user.c_str(), sizeof e.ut_user);
    std::strncpy(e.ut_line, line.c_str(), sizeof e.ut_line);
    return e;
  }
  void WriteUtmp(const std::vector<utmpx>& entries) {
    const std::string path = MakeTempDir("utmp") + "/utmp";
    std::ofstream out(path, std::ios::binary);
    for (const utmpx& e : entries) out.write(reinterpret_cast<const char*>(&e), sizeof e);
    SetEnv(zelt::platform::kUtmpFileVariable, path.c_str());
  }
  static pid_t StartSession() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    return pid;
  }
  static pid_t EndedPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }
};

TEST_F(SessionHelpersTest, StatusOfTheUsersFirstSession) {
  const pid_t live = StartSession();
  WriteUtmp({Entry("bob", "pts/3", EndedPid()), Entry("alice", ":0", live),
             Entry("alice", "pts/4", EndedPid()), Entry("用户", ":1", live)});
  struct {
    std::wstring user;
    int status;
    std::string text;
  } cases[] = {{L"alice", 1, "活动"}, {L"bob", 4, "已断开"}, {L"用户", 1, "活动"},
               {L"Alice", -1, ""},    {L"ali", -1, ""},      {L"", -1, ""}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(GetActiveUserStatus(c.user), c.status) << ws2s(c.user);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text) << ws2s(c.user);
  }
  EXPECT_FALSE(LogoffUserSession(L"bob", true));
  EXPECT_FALSE(LogoffUserSession(L"nobody", true));
  EXPECT_TRUE(LogoffUserSession(L"alice", false));
  int status = 0;
  ASSERT_EQ(waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFSIGNALED(status));

  // Sessions that cannot be listed.
  SetEnv(zelt::platform::kUtmpFileVariable, MakeTempDir("folder").c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(GetActiveUserStatus(L"alice"), -1);
  EXPECT_FALSE(LogoffUserSession(L"alice", true));
  const std::string line = "枚举会话失败，错误代码: " + std::to_string(EISDIR) + "\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
}

}  // namespace
}  // namespace zelt::test
