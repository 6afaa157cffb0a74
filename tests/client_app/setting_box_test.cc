// The settings window, switch by switch, in a temporary home: what each one writes to
// config.ini, the registry hive, the engine configuration file, the XDG autostart entry and,
// through the real service wrapper nssm32.exe, the systemd user unit; the restart question and
// its message to the owner; and the wrapper's own refusals.
#include <sys/wait.h>

#include <filesystem>

#include "common/registry.h"
#include "tests/client_app/dialog_fixture.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

class SettingBoxTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    MakeSession();
  }

  void Settings(const std::function<void(CWindowWnd&, CPaintManagerUI&)>& drive) {
    RunDialog([&] { return zelt::app::OpenSettingBox(owner_.hwnd(), session_.get()); }, drive);
  }

  static std::wstring Setting(const wchar_t* key) {
    return GetVantorConfig(L"Settings", key, L"Default");
  }

  static bool Selected(CPaintManagerUI& pm, const wchar_t* name) {
    return static_cast<COptionUI*>(pm.FindControl(name))->IsSelected();
  }

  std::string EngineFile() {
    return ReadFile(zelt::platform::ProgramDir() + "/zeltClientTunnel.cfg");
  }

  // A systemctl that only records its arguments, one call per line.
  std::string FakeSystemctl() {
    std::string dir = MakeTempDir("systemctl");
    std::string script = dir + "/systemctl";
    WriteFile(script, "#!/bin/sh\necho \"$*\" >> " + dir + "/calls\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    SetEnv("ZELT_SYSTEMCTL", script.c_str());
    return dir + "/calls";
  }

  std::string UnitFile() { return home_ + "/.config/systemd/user/ZELT_RDS_Client.service"; }
};

TEST_F(SettingBoxTest, StartupWritesTheRunValueAndTheAutostartEntry) {
  const std::string entry = home_ + "/.config/autostart/zelt-rds-client.desktop";
  Settings([&](CWindowWnd&, CPaintManagerUI& pm) {
    EXPECT_FALSE(Selected(pm, L"checkbox.power.on"));
    Click(pm, L"checkbox.power.on");
    EXPECT_TRUE(Selected(pm, L"checkbox.power.on"));
    EXPECT_EQ(Setting(L"Startup"), L"on");
    wchar_t value[512] = {};
    DWORD size = sizeof value, type = 0;
    EXPECT_TRUE(RegRead(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                        &type, L"ZELT-RDS", reinterpret_cast<BYTE*>(value), &size));
    std::string desktop = ReadFile(entry);
    EXPECT_NE(desktop.find("Exec=\"" + BinDir() + "/zelt_client\"\n"), std::string::npos)
        << desktop;
    Click(pm, L"checkbox.power.on");
    EXPECT_EQ(Setting(L"Startup"), L"off");
    EXPECT_FALSE(fs::exists(entry));
  });
}

TEST_F(SettingBoxTest, SyncSwitchFollowsTheDatabase) {
  const bool was_on = session_->GetSyncCloudFlag() == 1;
  Settings([&](CWindowWnd&, CPaintManagerUI& pm) {
    EXPECT_EQ(Selected(pm, L"checkbox.sync.cloud"), was_on);
    EXPECT_EQ(Setting(L"SyncCloud"), was_on ? L"on" : L"off");  // written when the window opens
    Click(pm, L"checkbox.sync.cloud");
    EXPECT_EQ(Setting(L"SyncCloud"), was_on ? L"off" : L"on");
  });
  EXPECT_EQ(session_->GetSyncCloudFlag(), was_on ? 0 : 1);
  Settings([&](CWindowWnd&, CPaintManagerUI& pm) {
    EXPECT_EQ(Selected(pm, L"checkbox.sync.cloud"), !was_on);
  });
}

TEST_F(SettingBoxTest, EngineSwitchesRewriteTheFileAndAskForARestart) {
  Settings([&](CWindowWnd&, CPaintManagerUI& pm) {
    Click(pm, L"checkbox.setting.peer.forward");
    EXPECT_EQ(Setting(L"PeerForward"), L"on");
    EXPECT_NE(EngineFile().find("(ForwardSpeed){1048576}"), std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_.back(), L"重启后设置生效");
    Click(pm, L"checkbox.setting.peer.forward");
    EXPECT_NE(EngineFile().find("(ForwardSpeed){0}"), std::string::npos);
    const std::string after_one_round = EngineFile();
    Click(pm, L"checkbox.setting.peer.forward");
    Click(pm, L"checkbox.setting.peer.forward");
    EXPECT_EQ(EngineFile(), after_one_round);

    Click(pm, L"checkbox.setting.as.server");
    EXPECT_EQ(Setting(L"AsServer"), L"on");
    EXPECT_NE(EngineFile().find("(ClientOnly){0}"), std::string::npos);

    // "Restart now" in the question reaches the owner, which restarts the program.
    on_box_ = [](CWindowWnd&, CPaintManagerUI& box) { Click(box, L"button.msgbox.restart.now"); };
    size_t asked = boxes_.size();
    Click(pm, L"checkbox.setting.as.server");
    ASSERT_TRUE(PumpUntil([&] { return boxes_.size() > asked; }));
  });
  EXPECT_TRUE(owner_.WaitFor(zelt::app::kMsgRestartNow));
  EXPECT_EQ(Setting(L"AsServer"), L"off");
}

TEST_F(SettingBoxTest, ServiceSwitchWithoutTheWrapperSaysSo) {
  Settings([&](CWindowWnd&, CPaintManagerUI& pm) { Click(pm, L"checkbox.running.byservice"); });
  EXPECT_EQ(Setting(L"RunningByService"), L"on");
  EXPECT_EQ(boxes_, std::vector<std::wstring>{L"设置失败，nssm文件缺失，请尝试覆盖安装！"});
}

TEST_F(SettingBoxTest, ServiceSwitchInstallsAndRemovesTheUserUnit) {
  fs::copy_file(BinDir() + "/nssm32.exe", zelt::platform::ProgramDir() + "/nssm32.exe");
  std::string calls = FakeSystemctl();
  Settings([&](CWindowWnd&, CPaintManagerUI& pm) {
    Click(pm, L"checkbox.running.byservice");
    ASSERT_TRUE(PumpUntil([&] {
      return ReadFile(calls).find("enable ZELT_RDS_Client.service") != std::string::npos;
    }));
    std::string unit = ReadFile(UnitFile());
    EXPECT_NE(unit.find("ExecStart=\"" + BinDir() + "/zelt_client\" \"server\""), std::string::npos)
        << unit;
    EXPECT_NE(ReadFile(calls).find("start ZELT_RDS_Client.service"), std::string::npos);
    Click(pm, L"checkbox.running.byservice");
    ASSERT_TRUE(PumpUntil([&] { return !fs::exists(UnitFile()); }));
  });
  EXPECT_EQ(Setting(L"RunningByService"), L"off");
  EXPECT_NE(ReadFile(calls).find("stop ZELT_RDS_Client.service"), std::string::npos);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SettingBoxTest, TheWrapperRefusesOtherCommandLines) {
  std::string calls = FakeSystemctl();
  struct Case {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{"start", "a;reboot"}, 2},
      {{"install", "../x", "/bin/true"}, 2},
      {{"remove", "ZELT_RDS_Client"}, 2},  // no "confirm"
      {{"frobnicate", "ZELT_RDS_Client"}, 2},
      {{"start", "ZELT_RDS_Client"}, 1},  // not installed
  };
  for (const Case& c : cases) {
    ChildProcess wrapper;
    std::vector<std::string> argv = {BinDir() + "/nssm32.exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(wrapper.Start(argv));
    int status = wrapper.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit)
        << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(ReadFile(calls), "");
  EXPECT_FALSE(fs::exists(home_ + "/.config/systemd"));
}

}  // namespace
}  // namespace zelt::test
