// What the server library carries of remote applications: the process and session helpers
// and the temporary data, the latter reported with the server's message numbers.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/library_constants.h"
#include "remoteapp/process_helpers.h"
#include "session/user.h"
#include "tests/support/fresh_places.h"
#include "tests/support/recording_window.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

class ServerLibraryTest : public FreshPlaces {};

TEST_F(ServerLibraryTest, TemporaryDataUsesTheServerMessages) {
  ASSERT_EQ(WM_TMP_DATA_SIZE, 2525u);
  ASSERT_EQ(WM_TMP_DATA_CLEARED, 2526u);
  const std::string tmp = MakeTempDir("tmp") + "/";
  SetEnv("ZELT_TMP", tmp.c_str());
  User session;
  fs::create_directories(tmp + "ZELT-RDS/Thumbnail");
  WriteFile(tmp + "ZELT-RDS/Thumbnail/t.png", std::string(7, 't'));
  RecordingWindow window;
  session.GetOrClearTmpData(window.hwnd(), 1);
  RecordingWindow::Record size;
  ASSERT_TRUE(window.WaitFor(WM_TMP_DATA_SIZE, &size));
  EXPECT_EQ(size.wparam, 7u);
  session.GetOrClearTmpData(window.hwnd(), 2);
  ASSERT_TRUE(window.WaitFor(WM_TMP_DATA_CLEARED));
  EXPECT_FALSE(fs::exists(tmp + "ZELT-RDS/Thumbnail"));
}

TEST_F(ServerLibraryTest, ProcessAndSessionHelpersAreCarried) {
  EXPECT_EQ(IsProcessRunning(L"zelt-no-such-program"), 0);
  EXPECT_EQ(IsApp(L"zelt-no-such-program"), 0);
  EXPECT_EQ(StopThirtySoft(L"zelt-no-such-program"), 0);
  std::wstring missing = L"/nonexistent/zelt-no-such-program";
  EXPECT_EQ(StartThirtySoft(missing), 0);
  SetEnv("ZELT_UTMP_FILE", (MakeTempDir("utmp") + "/none").c_str());
  EXPECT_EQ(GetActiveUserStatus(L"alice"), -1);
  EXPECT_FALSE(LogoffUserSession(L"alice", true));
}

}  // namespace
}  // namespace zelt::test
