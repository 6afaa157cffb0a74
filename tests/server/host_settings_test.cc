// The Remote Desktop host settings on the recorded backend: the registry values, the port with
// its range, firewall rule and service restart, the service control of "TermService" (with a
// fixture service that listens on the port from the hive, seen from two processes), the netsh
// helper, and the TCP table.
#include "server/host_settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/firewall.h"
#include "platform/paths.h"
#include "platform/tcp_table.h"
#include "tests/server/host_fixture.h"
#include "tests/support/child_process.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;
using zelt::platform::SERVICE_RUNNING;
using zelt::platform::SERVICE_STOPPED;

constexpr const wchar_t* kTermService = L"TermService";

std::string LogText() {
  return ReadFile(zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
}

std::string ServiceLine(const std::string& program, const std::string& args = "") {
  return "\"" + program + "\"" + (args.empty() ? "" : " " + args);
}

class HostSettings : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    zelt::server::SetServiceStopPauseForTesting(50);
    zelt::server::SetServiceWaitLimitForTesting(20000);
  }

  // The netsh helper in the program folder, as the server program has it beside itself.
  static void InstallNetsh() {
    const std::string link = zelt::platform::ProgramDir() + "/netsh";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(BinDir() + "/netsh", link);
  }

  // The recorded rules' names and ports, as "name:port".
  static std::vector<std::string> Rules() {
    std::vector<std::string> out;
    auto firewall = zelt::platform::MakeRecordedFirewall();
    std::vector<zelt::platform::FirewallRule> rules;
    firewall->ListRules(&rules);
    for (const auto& r : rules)
      out.push_back(zelt::platform::WideToUtf8(r.name + L":" + r.local_port));
    return out;
  }

  static bool WaitForRule(const std::string& rule) {
    return WaitUntil([&] {
      auto rules = Rules();
      return std::find(rules.begin(), rules.end(), rule) != rules.end();
    });
  }

  static std::uint64_t ServicePid(const std::wstring& name) {
    zelt::platform::internal::HiveKey key;
    if (key.Open(L"SYSTEM\\ZeltServiceState\\" + name, KEY_READ) != ERROR_SUCCESS) return 0;
    return key.ReadNumber(L"ProcessId");
  }

  static std::string FixtureService() {
    return ServiceLine(TestProgramDir() + "/zelt_fixture_rdp_service", "--lifetime 120");
  }
};

TEST_F(HostSettings, RegistryValuesNeedTheirKeys) {
  // A machine without the keys: nothing is written and no key is created.
  EXPECT_FALSE(EnableRemote());
  EXPECT_FALSE(ForbidNLA());
  EXPECT_FALSE(ModifyUAC());
  testing::internal::CaptureStdout();
  EXPECT_EQ(SetRdpSecurityLayerToSSL(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "无法打开注册表键 (错误 2)\n");
  EXPECT_EQ(GetRemotePort(), 0);
  EXPECT_EQ(Hive::GetDword(kRdpTcpKey, L"SecurityLayer"), -1);

  ASSERT_TRUE(SeedRdpHost(3389));
  EXPECT_TRUE(ModifyUAC());
  EXPECT_TRUE(EnableRemote());
  EXPECT_TRUE(ForbidNLA());
  EXPECT_EQ(Hive::GetDword(kRdpTcpKey, L"SecurityLayer"), 0);
  EXPECT_EQ(SetRdpSecurityLayerToSSL(), 1);
  EXPECT_EQ(Hive::GetDword(kTerminalServerKey, L"fDenyTSConnections"), 0);
  EXPECT_EQ(Hive::GetDword(kRdpTcpKey, L"SecurityLayer"), 4);
  EXPECT_EQ(Hive::GetDword(kRdpTcpKey, L"UserAuthentication"), 0);
  EXPECT_EQ(Hive::GetDword(kPoliciesSystemKey, L"ConsentPromptBehaviorAdmin"), 0);
  EXPECT_EQ(Hive::GetDword(kPoliciesSystemKey, L"EnableLUA"), 0);
  EXPECT_EQ(GetRemotePort(), 3389);

  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  EXPECT_FALSE(EnableRemote());
  EXPECT_FALSE(ForbidNLA());
  EXPECT_FALSE(ModifyUAC());
  EXPECT_FALSE(ModifyRemotePort(4000));
  EXPECT_EQ(GetRemotePort(), 3389);
}

// On a real xrdp host the port is the one in xrdp's own file (read only here).
TEST_F(HostSettings, SystemBackendReadsThePortFromXrdpIni) {
  ASSERT_TRUE(SeedRdpHost(3389));
  const std::string ini = MakeTempDir("xrdp") + "/xrdp.ini";
  WriteFile(ini, "[Globals]\nport=tcp://:4321\n[Xorg]\nport=-1\n");
  SetVantorConfig(zelt::common::kSettingsSection, L"RdpHostBackend", L"system");
  SetVantorConfig(zelt::common::kSettingsSection, L"XrdpIniPath",
                  zelt::platform::Utf8ToWide(ini).c_str());
  EXPECT_EQ(GetRemotePort(), 4321);
  fs::remove(ini);
  EXPECT_EQ(GetRemotePort(), 3389);  // no file: the registry's value
  SetVantorConfig(zelt::common::kSettingsSection, L"RdpHostBackend", L"recorded");
  EXPECT_EQ(GetRemotePort(), 3389);
}

TEST_F(HostSettings, PortOutsideTheRangeChangesNothing) {
  ASSERT_TRUE(SeedRdpHost(3389));
  InstallNetsh();
  for (int port : {-1, 0, 1024, 65535, 70000}) {
    EXPECT_FALSE(ModifyRemotePort(port)) << port;
  }
  EXPECT_EQ(GetRemotePort(), 3389);
  EXPECT_EQ(Hive::GetDword(kTdsTcpKey, L"PortNumber"), 3389);
  EXPECT_TRUE(Rules().empty());
  EXPECT_NE(LogText().find(": 修改失败，端口取值必须在1024-65535范围之间\r\n"), std::string::npos);
}

TEST_F(HostSettings, PortIsMovedWithARuleAndARestart) {
  ASSERT_TRUE(SeedRdpHost(3389));
  InstallNetsh();
  ASSERT_TRUE(DescribeService(kTermService, L"sleep 60"));
  ASSERT_TRUE(ControlRDPBySystemSettings(true));
  for (int port : {1025, 65534}) {
    const std::uint64_t pid = ServicePid(kTermService);
    ASSERT_TRUE(ModifyRemotePort(port)) << port;
    EXPECT_EQ(GetRemotePort(), port);
    EXPECT_EQ(Hive::GetDword(kTdsTcpKey, L"PortNumber"), port);
    EXPECT_TRUE(WaitForRule("ZELT_Remote_" + std::to_string(port) + ":" + std::to_string(port)));
    EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_RUNNING));
    EXPECT_NE(ServicePid(kTermService), pid);  // restarted
  }
  // Back to the default: no rule for 3389, the earlier rules stay, the service restarts.
  const std::uint64_t pid = ServicePid(kTermService);
  ASSERT_TRUE(ModifyRemotePort(3389));
  EXPECT_EQ(GetRemotePort(), 3389);
  EXPECT_NE(ServicePid(kTermService), pid);
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_RUNNING));
  EXPECT_EQ(Rules().size(), 2u);
}

TEST_F(HostSettings, PortFailuresFollowTheirSteps) {
  InstallNetsh();
  // Neither key: nothing written.
  EXPECT_FALSE(ModifyRemotePort(4000));
  EXPECT_NE(LogText().find(": 修改端口失败，未成功将新端口写入到注册表\r\n"), std::string::npos);

  // One key is enough; without a service the restart fails, and the port still counts as moved.
  ASSERT_TRUE(Hive::SetDword(kRdpTcpKey, L"PortNumber", 3389));
  EXPECT_TRUE(ModifyRemotePort(4001));
  EXPECT_EQ(GetRemotePort(), 4001);
  EXPECT_NE(LogText().find(": 远程服务重启失败，请手动重启服务或直接重启电脑\r\n"),
            std::string::npos);

  // Without the helper no rule can be added: false, the new port stays, no restart.
  fs::remove(zelt::platform::ProgramDir() + "/netsh");
  ASSERT_TRUE(DescribeService(kTermService, L"sleep 60"));
  ASSERT_TRUE(ControlRDPBySystemSettings(true));
  const std::uint64_t pid = ServicePid(kTermService);
  EXPECT_FALSE(ModifyRemotePort(4002));
  EXPECT_EQ(GetRemotePort(), 4002);
  EXPECT_NE(LogText().find(": 添加入站规则失败\r\n"), std::string::npos);
  EXPECT_EQ(ServicePid(kTermService), pid);
}

TEST_F(HostSettings, FirewallCommandsGoToTheHelper) {
  EXPECT_EQ(zelt::server::AddFirewallCommand(5000),
            L"netsh advfirewall firewall add rule name=\"ZELT_Remote_5000\" protocol=TCP dir=in "
            L"localport=5000 action=allow");
  EXPECT_EQ(zelt::server::DelFirewallCommand(5000),
            L"netsh advfirewall firewall delete rule name=\"ZELT_Remote_5000\" protocol=TCP "
            L"localport=5000");
  EXPECT_FALSE(AddFirewall(5000));  // no helper in the program folder
  InstallNetsh();
  ASSERT_TRUE(AddFirewall(5000));
  ASSERT_TRUE(WaitForRule("ZELT_Remote_5000:5000"));
  ASSERT_TRUE(DelFirewall(5000));
  EXPECT_TRUE(WaitUntil([] { return Rules().empty(); }));

  // The result only tells that the helper started, not what it did.
  const std::string failing = zelt::platform::ProgramDir() + "/netsh";
  fs::remove(failing);
  WriteFile(failing, "#!/bin/sh\nexit 1\n");
  fs::permissions(failing, fs::perms::owner_all);
  EXPECT_TRUE(AddFirewall(5000));
}

TEST_F(HostSettings, HelperSpeaksNetsh) {
  const std::string netsh = BinDir() + "/netsh";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } steps[] = {
      {{"advfirewall", "firewall", "add", "rule", "name=web", "dir=in", "action=allow",
        "protocol=TCP", "localport=8080"},
       0,
       "Ok."},
      {{"advfirewall", "firewall", "show", "rule", "name=all"},
       0,
       "LocalPort:                            8080"},
      {{"advfirewall", "firewall", "add", "rule", "name=x", "dir=in"}, 1, "syntax supplied"},
      {{"advfirewall", "firewall", "add", "rule", "name=x", "dir=in", "action=allow",
        "localport=1"},
       1,
       "syntax supplied"},
      {{"advfirewall", "firewall", "delete", "rule", "name=web", "protocol=TCP", "localport=8080"},
       0,
       "Deleted 1 rule(s)."},
      {{"advfirewall", "firewall", "delete", "rule", "name=web"}, 1, "No rules match"},
      {{"interface", "show"}, 1, "syntax supplied"},
  };
  for (const auto& step : steps) {
    ChildProcess c;
    std::vector<std::string> argv{netsh};
    argv.insert(argv.end(), step.args.begin(), step.args.end());
    ASSERT_TRUE(c.Start(argv));
    const int status = c.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == step.exit_code) << step.args[0];
    EXPECT_TRUE(c.WaitForOutput(step.output)) << c.Output();
  }
}

TEST_F(HostSettings, ServiceStartsAndStopsOnlyFromTheOtherState) {
  EXPECT_EQ(GetRDPStatus(), 0);  // no such service
  EXPECT_FALSE(ControlRDPBySystemSettings(true));
  ASSERT_TRUE(DescribeService(kTermService, L"sleep 60"));
  ASSERT_TRUE(DescribeService(L"UmRdpService", L"sleep 60", {kTermService}));
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_STOPPED));
  EXPECT_FALSE(ControlRDPBySystemSettings(false));

  ASSERT_TRUE(ControlRDPBySystemSettings(true));
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_RUNNING));
  EXPECT_FALSE(ControlRDPBySystemSettings(true));
  auto sc = zelt::platform::MakeRecordedServiceControl();
  ASSERT_EQ(sc->Start(L"UmRdpService"), 0u);
  ASSERT_TRUE(WaitUntil([&] {
    zelt::platform::ServiceStatus status;
    return sc->Query(L"UmRdpService", &status) == 0 && status.current_state == SERVICE_RUNNING;
  }));

  testing::internal::CaptureStdout();
  EXPECT_TRUE(ControlRDPBySystemSettings(false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stopped dependent service: UmRdpService\n");
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_STOPPED));

  // A stopped service starts again with a restart.
  EXPECT_TRUE(RestartWindowsService(kTermService));
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_RUNNING));
  EXPECT_FALSE(RestartWindowsService(L"NoSuchService"));
}

TEST_F(HostSettings, ServiceThatEndsAtOnceIsNoStart) {
  ASSERT_TRUE(DescribeService(kTermService, L"sh -c \"exit 1\""));
  EXPECT_FALSE(ControlRDPBySystemSettings(true));
  EXPECT_NE(LogText().find(": service TermService stopped while starting\r\n"), std::string::npos);
  ASSERT_TRUE(DescribeService(kTermService, L"/nonexistent/termservice"));
  EXPECT_FALSE(ControlRDPBySystemSettings(true));
  EXPECT_NE(LogText().find(": service TermService not started, error 2\r\n"), std::string::npos);
}

// The fixture service listens where the hive says; a second process sees and changes its state.
TEST_F(HostSettings, FixtureServiceFollowsThePortAcrossProcesses) {
  const uint16_t first = FreeLoopbackPort();
  ASSERT_TRUE(SeedRdpHost(first));
  ASSERT_TRUE(DescribeService(kTermService, zelt::platform::Utf8ToWide(FixtureService())));
  InstallNetsh();
  ASSERT_TRUE(ControlRDPBySystemSettings(true));
  ASSERT_TRUE(WaitUntil([&] { return !FixtureGreeting(first).empty(); })) << LogText();
  EXPECT_EQ(FixtureGreeting(first), "ZELT-RDP-FIXTURE " + std::to_string(first) + "\n");

  const uint16_t second = FreeLoopbackPort();
  ASSERT_TRUE(ModifyRemotePort(second));
  ASSERT_TRUE(WaitUntil([&] { return !FixtureGreeting(second).empty(); }));
  EXPECT_EQ(FixtureGreeting(first), "");

  const std::string ctl = TestProgramDir() + "/zelt_fixture_service_ctl";
  auto run = [&](const std::string& verb) {
    ChildProcess c;
    EXPECT_TRUE(c.Start({ctl, verb}));
    const int status = c.Wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.Output();
    c.WaitForOutput("\n");
    return c.Output();
  };
  EXPECT_EQ(run("status"), "4\n");
  EXPECT_EQ(run("start"), "0\n");
  EXPECT_EQ(run("stop"), "1\n");
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_STOPPED));
  EXPECT_EQ(FixtureGreeting(second), "");
  EXPECT_EQ(run("stop"), "0\n");
  EXPECT_EQ(run("start"), "1\n");
  EXPECT_EQ(GetRDPStatus(), static_cast<int>(SERVICE_RUNNING));
  EXPECT_TRUE(WaitUntil([&] { return !FixtureGreeting(second).empty(); }));
}

TEST_F(HostSettings, PortInUseCountsEveryState) {
  uint16_t port = 0;
  int listener = ListenLoopback(&port);
  EXPECT_TRUE(IsTcpPortInUse(port));

  // The side that closes first keeps its port in TIME-WAIT.
  int client = ConnectLoopback(port);
  ASSERT_GE(client, 0);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  const uint16_t client_port = ntohs(local.sin_port);
  close(client);
  char byte;
  recv(server, &byte, 1, 0);
  close(server);
  close(listener);
  auto only_time_wait = [&] {
    std::vector<zelt::platform::TcpEntry> rows;
    zelt::platform::ReadTcpTable(&rows);
    bool any = false;
    for (const auto& row : rows) {
      // Another connection may reuse the same ephemeral port towards another address.
      if (row.local_port != client_port || row.remote_port != port) continue;
      if (row.state != zelt::platform::kTcpTimeWait) return false;
      any = true;
    }
    return any;
  };
  ASSERT_TRUE(WaitUntil(only_time_wait));
  EXPECT_TRUE(IsTcpPortInUse(client_port));

  const uint16_t free_port = FreeLoopbackPort();
  EXPECT_FALSE(IsTcpPortInUse(free_port));
}

TEST_F(HostSettings, RegDeleteItemEmptiesTheKey) {
  ASSERT_TRUE(Hive::SetDword(L"SOFTWARE\\ZeltTest\\Sub", L"v", 1));
  ASSERT_TRUE(Hive::SetDword(L"SOFTWARE\\ZeltTest", L"w", 2));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RegDeleteItem(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZeltTest"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "注册表项删除成功！\n");
  EXPECT_EQ(Hive::GetDword(L"SOFTWARE\\ZeltTest", L"w"), -1);
  EXPECT_EQ(Hive::GetDword(L"SOFTWARE\\ZeltTest\\Sub", L"v"), -1);
  EXPECT_TRUE(Hive::CreateKey(L"SOFTWARE\\ZeltTest"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RegDeleteItem(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "打开注册表项失败，错误码: 2\n");
  EXPECT_FALSE(Is64BitArchitecture());
}

// The nftables backend, carried out by the helper inside a private network namespace, so the
// host's own ruleset is never touched. Needs root and unshare.
TEST_F(HostSettings, NftablesBackendInAPrivateNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (zelt::platform::FindProgram("unshare").empty() || zelt::platform::FindProgram("nft").empty())
    GTEST_SKIP() << "needs unshare and nft";
  SetVantorConfig(zelt::common::kSettingsSection, L"FirewallBackend", L"system");
  const std::string netsh = BinDir() + "/netsh advfirewall firewall ";
  const std::string script =
      "set -e\n" + netsh +
      "add rule name=ZELT_Remote_5000 protocol=TCP dir=in localport=5000 action=allow\n"
      "nft list table inet zelt_rds\n" +
      netsh + "show rule name=ZELT_Remote_5000\n" + netsh +
      "delete rule name=ZELT_Remote_5000 protocol=TCP localport=5000\n" + netsh +
      "delete rule name=ZELT_Remote_5000 || echo second-delete-failed\n";
  ChildProcess c;
  ASSERT_TRUE(c.Start({"unshare", "--net", "--", "sh", "-c", script}));
  const int status = c.Wait(std::chrono::seconds(30));
  c.WaitForOutput("second-delete-failed");
  if (status != 0 && c.Output().find("unshare failed") != std::string::npos)
    GTEST_SKIP() << "no network namespaces here: " << c.Output();
  ASSERT_EQ(status, 0) << c.Output();
  const std::string out = c.Output();
  EXPECT_NE(out.find("tcp dport 5000 accept comment \"ZELT_Remote_5000\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("LocalPort:                            5000"), std::string::npos) << out;
  EXPECT_NE(out.find("Deleted 1 rule(s)."), std::string::npos) << out;
  EXPECT_NE(out.find("No rules match the specified criteria."), std::string::npos) << out;
  EXPECT_NE(out.find("second-delete-failed"), std::string::npos) << out;
}

}  // namespace
}  // namespace zelt::test
