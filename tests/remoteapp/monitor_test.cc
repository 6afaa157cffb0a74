// The remote application monitor: the port rewrite of the configuration file, and the watch of
// the Remote Desktop client, played by the fake client under an Xvfb of this test, in both of
// its ways (hand-over to a successor, and keeping the session itself).
#include "remoteapp/monitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/process.h"
#include "remoteapp/rdp_client.h"
#include "remoteapp/rdp_config.h"
#include "session/user.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_rdp_client/fake_rdp.h"
#include "tests/support/fresh_places.h"
#include "tests/support/recording_window.h"
#include "tests/support/xvfb_display.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;
using zelt::remoteapp::PointRdpFileAtPort;
using zelt::remoteapp::RewriteServerPort;

TEST(RewriteServerPort, ReplacesTheFirstPortLineOrAppendsOne) {
  struct {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"in place", "full address:s:127.0.0.1\nserver port:i:3389\nusername:s:u\n",
       "full address:s:127.0.0.1\nserver port:i:19123\nusername:s:u\n"},
      {"last line without line end", "a:i:1\nserver port:i:3389", "a:i:1\nserver port:i:19123\n"},
      {"only the first of two", "a:i:1\nserver port:i:1\nserver port:i:2\n",
       "a:i:1\nserver port:i:19123\nserver port:i:2\n"},
      {"none", "a:i:1\nb:i:2\n", "a:i:1\nb:i:2\n\nserver port:i:19123\n"},
      {"no line ends at all", "a:i:1", "a:i:1\nserver port:i:19123\n"},
      // No line feed before it: not the key, so a second line is appended.
      {"file starts with it", "server port:i:3389\na:i:1\n",
       "server port:i:3389\na:i:1\n\nserver port:i:19123\n"},
      {"value with trailing junk", "x\nserver port:i:33 89 # old\ny\n",
       "x\nserver port:i:19123\ny\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteServerPort(c.content, 19123), c.expected) << c.name;
  }
}

TEST(RemoteAppWindows, TheWindowsClientsTitleAndFreeRdpsRemoteAppWindows) {
  struct {
    zelt::platform::TopLevelWindow window;
    bool remote_app;
  } cases[] = {
      {{1, "RemoteApp", "", "", 0}, true},
      {{2, "Untitled - Notepad", "RAIL", "RAIL:0001003A", 7}, true},
      {{3, "Untitled - Notepad", "RAIL", "zelt-remoteapp", 7}, true},
      {{4, "RdpRailWindow", "", "", 0}, true},
      {{5, "FreeRDP: 127.0.0.1", "xfreerdp", "xfreerdp", 7}, false},
      {{6, "remoteapp", "", "", 0}, false},
      {{7, "RemoteApp ", "rail", "Rail:1", 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelt::remoteapp::IsRemoteAppWindow(c.window), c.remote_app) << c.window.id;
  }
}

class RdpFileTest : public FreshPlaces {
 protected:
  std::wstring Path() const { return s2ws(appdata_ + "/App.rdp"); }
  std::string File() const { return ReadFile(appdata_ + "/App.rdp"); }
};

TEST_F(RdpFileTest, RewriteReadsTextModeAndWritesCrLfInOneRename) {
  struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"CR LF in, CR LF out", "a:i:1\r\nserver port:i:3389\r\nb:i:2\r\n",
       "a:i:1\r\nserver port:i:19123\r\nb:i:2\r\n"},
      {"content ends at the first NUL", std::string("a:i:1\nserver port:i:1\n\0tail\n", 28),
       "a:i:1\r\nserver port:i:19123\r\n"},
      {"lone CR kept", "a:s:x\ry\nb:i:1", "a:s:x\ry\r\nb:i:1\r\nserver port:i:19123\r\n"},
  };
  for (const auto& c : cases) {
    WriteFile(appdata_ + "/App.rdp", c.before);
    EXPECT_TRUE(PointRdpFileAtPort(Path(), 19123)) << c.name;
    EXPECT_EQ(File(), c.after) << c.name;
  }

  // A file longer than any buffer keeps its tail.
  std::string big = "a:i:1\nserver port:i:3389\n";
  for (int i = 0; i < 400; ++i) big += "setting" + std::to_string(i) + ":s:value\n";
  WriteFile(appdata_ + "/App.rdp", big);
  ASSERT_TRUE(PointRdpFileAtPort(Path(), 19001));
  std::string expected = big;
  expected.replace(expected.find("3389"), 4, "19001");
  std::string crlf;
  for (char ch : expected) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(File(), crlf);

  // A side file left by an interrupted rewrite is overwritten and gone afterwards.
  WriteFile(appdata_ + "/App.rdp.new", std::string(5000, 'x'));
  WriteFile(appdata_ + "/App.rdp", "a:i:1\n");
  ASSERT_TRUE(PointRdpFileAtPort(Path(), 19002));
  EXPECT_EQ(File(), "a:i:1\r\n\r\nserver port:i:19002\r\n");
  EXPECT_FALSE(fs::exists(appdata_ + "/App.rdp.new"));
}

TEST_F(RdpFileTest, MissingOrEmptyFileStaysAsItIs) {
  EXPECT_FALSE(PointRdpFileAtPort(Path(), 19123));
  EXPECT_FALSE(fs::exists(appdata_ + "/App.rdp"));
  WriteFile(appdata_ + "/App.rdp", std::string("\0abc", 4));
  EXPECT_FALSE(PointRdpFileAtPort(Path(), 19123));
  EXPECT_EQ(File(), std::string("\0abc", 4));
  EXPECT_FALSE(fs::exists(appdata_ + "/App.rdp.new"));
}

// The watch. The fake client stands in for the Remote Desktop client; its windows live on a
// display of this test.
class MonitorTest : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    std::string why;
    ASSERT_TRUE(display_.Start(&why)) << why;
    records_ = MakeTempDir("fake-rdp");
    SetEnv("ZELT_FAKE_RDP_RECORD", records_.c_str());
    SetEnv("ZELT_FAKE_RDP_MODE", "handover");
    SetClient(FakeRdpClientPath());
    session_ = std::make_unique<User>();
    session_->setNowClientPort(19321);
    rdp_path_ = appdata_ + "/ZELT-RDS/记事本.rdp";
    fs::create_directories(appdata_ + "/ZELT-RDS");
    sealed_ = EncryptRDPPassword("ZRds@g_1234abcd");
    ASSERT_FALSE(sealed_.empty());
    WriteFile(rdp_path_, "full address:s:127.0.0.1\nserver port:i:3389\nusername:s:u\n" +
                             std::string(zelt::remoteapp::kPasswordLine) + ws2s(sealed_));
  }

  static void SetClient(const std::string& program) {
    SetVantorConfig(zelt::common::kSettingsSection, zelt::remoteapp::kRdpClientKey,
                    s2ws(program).c_str());
  }

  void Monitor() { session_->MonitorRemoteApp(window_.hwnd(), kText, s2ws(rdp_path_), false); }

  std::vector<int> States() {
    std::vector<int> states;
    for (const auto& r : window_.Records()) {
      if (r.message != WM_REMOTE_APP_STATE) continue;
      states.push_back(static_cast<int>(r.wparam));
      EXPECT_EQ(r.text, kText);
    }
    return states;
  }

  bool WaitForStates(const std::vector<int>& states) {
    return WaitUntil([&] { return States() == states; }, std::chrono::seconds(30));
  }

  FakeRdpRun WaitForRun() {
    FakeRdpRun run;
    EXPECT_TRUE(WaitUntil([&] {
      auto runs = ReadFakeRdpRuns(records_);
      if (runs.empty()) return false;
      run = runs[0];
      return true;
    }));
    return run;
  }

  // A RemoteApp window of some other session, open before the launch.
  void OpenOtherWindow() {
    other_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(other_->Start({FakeRdpClientPath(), "other.rdp"},
                              {{"ZELT_FAKE_RDP_MODE", "keep"}, {"ZELT_FAKE_RDP_RECORD", ""}}));
    ASSERT_TRUE(WaitUntil([&] {
      return zelt::remoteapp::FindRemoteAppWindows().OwnedBy(static_cast<uint32_t>(other_->pid()));
    }));
  }

  static constexpr const wchar_t* kText = L"记事本|42";
  XvfbDisplay display_;
  RecordingWindow window_{{WM_REMOTE_APP_STATE}};
  std::string records_;
  std::string rdp_path_;
  std::wstring sealed_;
  std::unique_ptr<User> session_;
  std::unique_ptr<ChildProcess> other_;
};

TEST_F(MonitorTest, StartsTheClientOnTheFileWithThePasswordOnItsInput) {
  SetEnv("ZELT_FAKE_RDP_MODE", "exit");
  session_->SetGroup(L"g");
  session_->setNowPeerID(L"Srv_1");
  Monitor();
  FakeRdpRun run = WaitForRun();
  // The known-hosts entry is the server's, whatever local port the tunnel got.
  EXPECT_EQ(run.args, (std::vector<std::string>{rdp_path_, "/from-stdin:force",
                                                "/cert:tofu,name:_53rv_5f1_40g",
                                                "/wm-class:zelt-remoteapp"}));
  EXPECT_EQ(run.input, "ZRds@g_1234abcd\n");
  for (const std::string& arg : run.args) EXPECT_EQ(arg.find("ZRds@"), std::string::npos);
  EXPECT_NE(ReadFile(rdp_path_).find("\r\nserver port:i:19321\r\n"), std::string::npos);
  // No window, no successor: the end of the started client is the end of the application.
  EXPECT_TRUE(WaitForStates({0, 1})) << ::testing::PrintToString(States());
}

TEST_F(MonitorTest, APasswordThatDoesNotOpenHereGivesAnEmptyLine) {
  SetEnv("ZELT_FAKE_RDP_MODE", "exit");
  // Sealed elsewhere: one byte changed.
  std::string hex = ws2s(sealed_);
  hex[10] = hex[10] == '0' ? '1' : '0';
  WriteFile(rdp_path_, "server port:i:1\n" + std::string(zelt::remoteapp::kPasswordLine) + hex);
  Monitor();
  FakeRdpRun run = WaitForRun();
  EXPECT_EQ(run.input, "\n");
  ASSERT_EQ(run.args.size(), 4u);
  EXPECT_EQ(run.args[2], "/cert:tofu");  // no server known: the host names the entry
  EXPECT_TRUE(WaitForStates({0, 1}));
}

struct WatchCase {
  const char* name;
  const char* mode;   // how the fake client behaves
  bool other_window;  // a RemoteApp window of another session stays open
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class MonitorWatchTest : public MonitorTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(MonitorWatchTest, EndsWhenTheWindowsProcessEndsAndNoRemoteAppWindowIsLeft) {
  const WatchCase& c = GetParam();
  SetEnv("ZELT_FAKE_RDP_MODE", c.mode);
  if (c.other_window) OpenOtherWindow();
  Monitor();
  ASSERT_TRUE(WaitForStates({0}));
  FakeRdpRun run = WaitForRun();
  ASSERT_NE(run.window_pid, 0);
  // The session knows the process that shows the application, so the window can end it.
  EXPECT_TRUE(
      WaitUntil([&] { return session_->getNowRemotePID() == static_cast<DWORD>(run.window_pid); }));
  EXPECT_EQ(States(), std::vector<int>{0});

  ASSERT_TRUE(zelt::platform::KillProcessById(session_->getNowRemotePID()));
  if (c.other_window) {
    // The other session's window keeps the tile on: no end is reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(States(), std::vector<int>{0});
  } else {
    EXPECT_TRUE(WaitForStates({0, 1})) << ::testing::PrintToString(States());
  }
  EXPECT_TRUE(WaitUntil([&] { return session_->getNowRemotePID() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Clients, MonitorWatchTest,
                         ::testing::Values(WatchCase{"HandOver", "handover", false},
                                           WatchCase{"HandOverOtherWindowOpen", "handover", true},
                                           WatchCase{"KeepsSession", "keep", false},
                                           WatchCase{"KeepsSessionOtherWindowOpen", "keep", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, AMissingClientIsReportedOnce) {
  SetClient("/nonexistent/zelt-no-rdp-client");
  Monitor();
  ASSERT_TRUE(WaitForStates({-1}));
  EXPECT_EQ(session_->getNowRemotePID(), 0u);
}

TEST_F(MonitorTest, ADeadDisplayEndsTheApplicationWithoutAWindow) {
  display_.Stop();
  Monitor();
  EXPECT_TRUE(WaitForStates({0, 1})) << ::testing::PrintToString(States());
  EXPECT_EQ(WaitForRun().window_pid, 0);
}

}  // namespace
}  // namespace zelt::test
