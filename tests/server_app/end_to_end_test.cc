// An administrator's session end to end, with the tunnel and cloud services running: the
// server's windows (in this process) log the machine in, add a user, publish an application
// from a shortcut and bind the user to it; then zelt_client, a separate process with a data
// folder of its own, logs in as that user and fetches the application for its tile.
#include <filesystem>

#include "tests/server_app/server_fixture.h"

namespace zelt::test {
namespace {

using EndToEndTest = ServerAppTest;

TEST_F(EndToEndTest, PublishedApplicationReachesTheBoundUsersClient) {
  AddAccount("g", "g001", "pass-g001-x");  // the user's tunnel account
  StartService();
  StartCloud();

  // 1. The administrator logs in.
  LogInThroughWindow();
  CPaintManagerUI& pm = OpenMain();

  // 2. Adds a user ...
  Answer([](WindowImplBase& w) {
    TypeInto(w.GetPaintManager(), L"edit.add.user.name", L"g001");
    Click(w.GetPaintManager(), L"button.ok");
  });
  Click(pm, L"button.add.user");
  ASSERT_EQ(RowNames(UserList(pm)), (std::vector<std::wstring>{L"g001"}));

  // ... publishes an application from a shortcut ...
  Click(pm, L"button.mainnav.applications");
  ASSERT_TRUE(PumpUntil([&] { return !Shown(pm, L"panel.show.apps.loading"); }));
  files_.push_back(MakeShortcut(L"Notes"));
  size_t before = modals_.size();
  Click(pm, L"button.add.application");
  ASSERT_TRUE(PumpUntil([&] { return modals_.size() > before; }, std::chrono::seconds(30)));
  ASSERT_EQ(modals_.back().text, L"创建应用成功");

  // ... and binds the user.
  Answer([](WindowImplBase& w) {
    CPaintManagerUI& dlg = w.GetPaintManager();
    HWND hwnd = w.GetHWND();
    ASSERT_TRUE(PumpUntil([&] { return Shown(dlg, L"panel.show.users"); }));
    auto* users =
        dynamic_cast<zelt::app::CCloudUsersLayoutUI*>(dlg.FindControl(L"cloud.users.layout"));
    ClickRowBox(dlg, users, L"g001");
    Click(dlg, L"button.ok");
    ASSERT_TRUE(PumpUntil([&] { return CWindowWnd::FromHandle(hwnd) == nullptr; }));
  });
  Click(pm, L"button.setting.auth");
  std::string bound = Curl("/zelt/rds/app/config/getUserBindAppList?groupName=g&userName=g001");
  ASSERT_NE(bound.find("Notes"), std::string::npos) << bound;

  // 3. The user's client, on a data folder of its own, logs in by itself and fetches the
  // application's configuration and icon for its tile.
  const std::string client = MakeTempDir("client");
  for (const char* sub : {"appdata", "registry", "program", "tmp", "runtime", "home"})
    std::filesystem::create_directories(client + "/" + sub);
  ::chmod((client + "/runtime").c_str(), 0700);
  std::string cfg = ReadFile(BinDir() + "/zeltClientTunnel.cfg");
  size_t at = cfg.find("127.0.0.1:18664");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, 15, Loopback(service_port_));
  WriteFile(client + "/program/zeltClientTunnel.cfg", cfg);
  const std::map<std::string, std::string> env = {
      {"ZELT_APPDATA", client + "/appdata"},     {"ZELT_REGISTRY", client + "/registry"},
      {"ZELT_PROGRAM_DIR", client + "/program"}, {"ZELT_TMP", client + "/tmp/"},
      {"XDG_RUNTIME_DIR", client + "/runtime"},  {"HOME", client + "/home"},
      {"QT_QPA_PLATFORM", "offscreen"}};
  const std::string cloud = "127.0.0.1:" + std::to_string(cloud_port_);
  ChildProcess seed;
  ASSERT_TRUE(seed.Start({TestProgramPath("zelt_fixture_client_login"), "g", "g001", "pass-g001-x",
                          "AppCloudHost=" + cloud, "TunnelCloudHost=" + cloud, "Language=zh_cn",
                          "NetCheckUrl=http://127.0.0.1:" + std::to_string(FreeLoopbackPort())},
                         env));
  ASSERT_EQ(seed.Wait(), 0) << seed.Output();

  ChildProcess zelt_client;
  ASSERT_TRUE(zelt_client.Start({Bin("zelt_client")}, env));
  const std::string folder = client + "/appdata/ZELT-RDS/";
  const std::string id = std::to_string(session_->GetCloudAppID(L"Notes"));
  ASSERT_NE(id, "0");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return std::filesystem::exists(folder + "Notes.rdp") &&
               std::filesystem::exists(folder + id + ".ico");
      },
      std::chrono::seconds(40)))
      << zelt_client.Output();
  std::string rdp = ReadFile(folder + "Notes.rdp");
  EXPECT_NE(rdp.find("remoteapplicationprogram:s:||Notes"), std::string::npos) << rdp;
  EXPECT_TRUE(zelt_client.Running()) << zelt_client.Output();
  zelt_client.Stop();
}

}  // namespace
}  // namespace zelt::test
