// The zelt_server program itself as a separate process: it logs in by itself from a remembered
// login, opens its main window (which applies the host settings and makes the server database),
// and a second start only wakes the first one and ends; without a display, on a wrong option,
// and asked for help or its version, it says so and ends.
#include "tests/server_app/server_fixture.h"

namespace zelt::test {
namespace {

using ProgramTest = ServerAppTest;

TEST_F(ProgramTest, StartsLogsInOpensTheMainWindowAndStaysSingle) {
  StartService();
  {
    User user;
    LoginModule module(&user);
    module.GetHistoriesFromDB();  // makes the table, as the window's first start does
    ASSERT_TRUE(module.SaveLoginInfo(L"g", L"a", L"pass-a-123", true, true));
  }
  const std::string log = ws2s(zelt::common::LogFilePath(std::time(nullptr)));
  ChildProcess first;
  ASSERT_TRUE(first.Start({Bin("zelt_server")}));
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadFile(log).find("=== MainFrame InitWindow ===") != std::string::npos; },
      std::chrono::seconds(30)))
      << first.Output();
  // The host settings are in place once the window is up.
  ASSERT_TRUE(WaitUntil([] { return HiveGetDword(kRdpTcpKey, L"SecurityLayer") == 4; }));
  EXPECT_EQ(HiveGetDword(kTerminalServerKey, L"fDenyTSConnections"), 0);
  User user;
  EXPECT_TRUE(user.GetUsersFromDB().empty());  // the table exists and is empty

  ChildProcess second;
  ASSERT_TRUE(second.Start({Bin("zelt_server")}));
  int status = second.Wait(std::chrono::seconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);  // -1: the first instance was woken
  EXPECT_TRUE(first.Running()) << first.Output();
  first.Stop();
}

TEST_F(ProgramTest, ExplainsItselfBeforeAnyWindow) {
  const std::map<std::string, std::string> no_display = {
      {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string says;
  } cases[] = {
      {{}, no_display, 1, "zelt_server: needs a graphical session (DISPLAY or WAYLAND_DISPLAY)\n"},
      {{"-x"}, {}, 2, "zelt_server: unknown option -x (see --help)\n"},
      {{"--help"}, no_display, 0, "usage: zelt_server [-switch | -auto N]\n"},
      {{"--version"}, no_display, 0, "zelt_server " ZELT_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no option)" : c.args[0]);
    ChildProcess child;
    std::vector<std::string> argv = {Bin("zelt_server")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(child.Start(argv, c.env));
    int status = child.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << status << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), c.code) << child.Output();
    EXPECT_NE(child.Output().find(c.says), std::string::npos) << child.Output();
  }
}

}  // namespace
}  // namespace zelt::test
