// Network checks of the session against loopback servers: the reachability probes and their
// messages, the proxy probe against a fake proxy, and the proxy settings in the database and
// in the engine configuration file.
#include "session/net_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/hashing.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "session/user.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_env.h"

namespace {

using zelt::test::HttpFixture;
using zelt::test::HttpRequestSeen;
using zelt::test::MakeReply;
using zelt::test::RecordingWindow;
using zelt::test::TcpSink;

std::wstring W(const std::string& s) { return zelt::platform::Utf8ToWide(s); }

std::string LogText() {
  return zelt::test::ReadFile(
      zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
}

class NetCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { zelt::test::ClearProxyEnvironment(); }
  void SetProbeUrl(const std::string& url) {
    SetVantorConfig(zelt::common::kSettingsSection, zelt::session::kNetCheckUrlKey, W(url).c_str());
  }
  std::string ClosedUrl() {
    return "http://127.0.0.1:" + std::to_string(zelt::test::FreeLoopbackPort()) + "/";
  }
};

TEST_F(NetCheckTest, ProbeCountsOnlyStatus200AndSetsTheFlagOnDefiniteAnswers) {
  int status = 200;
  HttpFixture site([&](const HttpRequestSeen&) { return MakeReply(status, "<html></html>"); });
  struct Case {
    const char* name;
    int status;  // 0: nobody listens
    bool flag_before;
    bool reachable;
    bool flag_after;
  } cases[] = {
      {"200", 200, false, true, true},
      {"302 keeps true", 302, true, false, true},
      {"302 keeps false", 302, false, false, false},
      {"500", 500, true, false, true},
      {"refused", 0, true, false, false},
  };
  std::string closed = ClosedUrl();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status = c.status;
    SetProbeUrl(c.status ? site.Url("/") : closed);
    User user;
    user.SetIsVisitNet(c.flag_before);
    EXPECT_EQ(user.api_checknetlink(), c.reachable);
    EXPECT_EQ(user.GetIsVisitNet(), c.flag_after);
  }
}

TEST_F(NetCheckTest, CheckNetLinkReportsToTheMainWindow) {
  HttpFixture site([](const HttpRequestSeen&) { return MakeReply(200, "ok"); });
  for (bool up : {true, false}) {
    SCOPED_TRACE(up);
    SetProbeUrl(up ? site.Url("/") : ClosedUrl());
    RecordingWindow main_window;
    User user;
    user.setMainHwnd(main_window.hwnd());
    user.CheckNetLink();
    RecordingWindow::Record record;
    ASSERT_TRUE(main_window.WaitFor(WM_NETLINK_RESULT, &record));
    EXPECT_EQ(record.wparam, up ? 1u : 0u);
    EXPECT_EQ(record.lparam, 0);
    EXPECT_EQ(user.GetIsVisitNet(), up);
  }
}

TEST_F(NetCheckTest, CustomProbeReportsWithTheCallersNumberAndLeavesTheFlag) {
  HttpFixture site(
      [](const HttpRequestSeen& req) { return MakeReply(req.target == "/up" ? 200 : 404, "x"); });
  struct Case {
    std::string url;
    int n;
    WPARAM result;
  } cases[] = {{site.Url("/up"), 42, 1}, {site.Url("/down"), 7, 0}, {ClosedUrl(), -3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingWindow window;
    User user;
    user.SetIsVisitNet(true);
    user.CheckCustomNetLink(window.hwnd(), W(c.url), c.n);
    RecordingWindow::Record record;
    ASSERT_TRUE(window.WaitFor(WM_NETLINK_RESULT, &record));
    EXPECT_EQ(record.wparam, c.result);
    EXPECT_EQ(record.lparam, c.n);
    EXPECT_TRUE(user.GetIsVisitNet());
  }
}

TEST_F(NetCheckTest, ProxyProbeSendsOneConnectRequestAndLogsEachStep) {
  TcpSink proxy;
  User user;
  EXPECT_EQ(user.api_checkProxyInfo(nullptr, "127.0.0.1", std::to_string(proxy.port()), "u", "p"),
            0);
  ASSERT_TRUE(proxy.WaitForConnections(1));
  std::string sent = proxy.Received()[0];
  std::string expected =
      "CONNECT 127.0.0.1:18664 HTTP/1.1\r\nHost: 127.0.0.1:18664\r\n"
      "User-Agent: pgTunnel client 1.0\r\nProxy-Authorization: Basic " +
      Base64Encode("u:p") + "\r\n\r\n";
  ASSERT_EQ(sent.size(), 256u);
  EXPECT_EQ(sent.substr(0, expected.size()), expected);
  EXPECT_EQ(sent.substr(expected.size()), std::string(256 - expected.size(), '\0'));
  std::string log = LogText();
  EXPECT_NE(log.find(": === checkProxy === 127.0.0.1:18664\r\n"), std::string::npos);
  EXPECT_NE(log.find(": === checkProxy === succ === \r\n"), std::string::npos);
}

TEST_F(NetCheckTest, ProxyProbeTargetFallsBackWhenTheServiceNameDoesNotResolve) {
  using zelt::common::kSettingsSection;
  SetVantorConfig(kSettingsSection, zelt::session::kTunnelServiceHostKey, L"");
  SetVantorConfig(kSettingsSection, zelt::session::kTunnelServiceFallbackKey, L"10.9.8.7");
  TcpSink proxy;
  User user;
  ASSERT_EQ(user.api_checkProxyInfo(nullptr, "127.0.0.1", std::to_string(proxy.port()), "", ""), 0);
  ASSERT_TRUE(proxy.WaitForConnections(1));
  EXPECT_EQ(proxy.Received()[0].rfind("CONNECT 10.9.8.7:18664 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(NetCheckTest, ProxyProbeFailures) {
  uint16_t closed = zelt::test::FreeLoopbackPort();
  struct Case {
    const char* name;
    std::string port;
    std::string user;
    std::string pwd;
    int result;
    std::vector<std::string> log;
  } cases[] = {
      {"refused",
       std::to_string(closed),
       "u",
       "p",
       1,
       {"connect() failed === ", "socket() failed 123 === "}},
      {"bad port", "no-such-service", "u", "p", 1, {"getaddrinfo failed === "}},
      {"credentials too long",
       std::to_string(closed),
       std::string(100, 'u'),
       std::string(27, 'p'),
       255,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = LogText();
    User user;
    EXPECT_EQ(user.api_checkProxyInfo(nullptr, "127.0.0.1", c.port, c.user, c.pwd), c.result);
    std::string added = LogText().substr(before.size());
    for (const std::string& line : c.log) {
      EXPECT_NE(added.find(": === checkProxy === " + line + "\r\n"), std::string::npos) << line;
    }
    if (c.log.empty()) {
      EXPECT_EQ(added, "");
    }
  }
  // The longest credentials that fit: 126 characters around the colon.
  TcpSink proxy;
  User user;
  EXPECT_EQ(user.api_checkProxyInfo(nullptr, "127.0.0.1", std::to_string(proxy.port()),
                                    std::string(50, 'u'), std::string(76, 'p')),
            255);  // fits the credentials but not the 256-byte request
  EXPECT_EQ(user.api_checkProxyInfo(nullptr, "127.0.0.1", std::to_string(proxy.port()),
                                    std::string(40, 'u'), std::string(40, 'p')),
            0);
}

TEST_F(NetCheckTest, CheckProxyInfoRunsTheProbeOnAWorker) {
  TcpSink proxy;
  User user;
  user.CheckProxyInfo(nullptr, "127.0.0.1", std::to_string(proxy.port()), "a", "b");
  ASSERT_TRUE(proxy.WaitForConnections(1));
  EXPECT_EQ(proxy.Received()[0].size(), 256u);
}

class ProxySettingsTest : public NetCheckTest {
 protected:
  void SetUp() override {
    NetCheckTest::SetUp();
    std::filesystem::remove_all(zelt::platform::AppDataDir() + "/ZELT-RDS");
    std::filesystem::create_directories(zelt::platform::AppDataDir() + "/ZELT-RDS");
    std::filesystem::remove(ConfigPath());
  }
  std::string ConfigPath() {
    return zelt::platform::ProgramDir() + "/" + zelt::common::kEngineConfigFileName;
  }
};

TEST_F(ProxySettingsTest, WithoutTheTableNothingIsStored) {
  User user;
  EXPECT_FALSE(user.SetProxyInfo(1, "h", "1", "u", "p"));
  User::ProxyInfo info = user.GetProxyInfo();
  EXPECT_EQ(info.proxy_flag, 0);
  EXPECT_EQ(info.host, "");
}

TEST_F(ProxySettingsTest, StoresOneRowAndOneSectionAtTheEndOfTheFile) {
  std::string head = "(AccountPass){\n\t(User){_DEV_u@g}\n}\n(Base){\n\t(SvrAddr){127.0.0.1}\n}";
  head += "\n(Filler){" + std::string(3000, 'f') + "}";  // longer than one 2046-byte read
  zelt::test::WriteFile(ConfigPath(), head);
  User user;
  user.InitDB();
  EXPECT_EQ(user.GetProxyInfo().proxy_flag, 0);

  ASSERT_TRUE(user.SetProxyInfo(1, "proxy.lan", "3128", "bob", "pw"));
  User::ProxyInfo info = user.GetProxyInfo();
  EXPECT_EQ(info.proxy_flag, 1);
  EXPECT_EQ(info.host, "proxy.lan");
  EXPECT_EQ(info.port, "3128");
  EXPECT_EQ(info.user, "bob");
  EXPECT_EQ(info.pwd, "pw");
  EXPECT_EQ(zelt::test::ReadFile(ConfigPath()),
            head +
                "\n(Proxy){\n\t(Enable){1}\n\t(Host){proxy.lan:3128}\n\t(User){bob}\n"
                "\t(Pass){pw}\n}");
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(ConfigPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Again, with an empty host: still one row and one section, at the end.
  ASSERT_TRUE(user.SetProxyInfo(0, "", "3128", "", ""));
  EXPECT_EQ(user.GetProxyInfo().host, "");
  EXPECT_EQ(zelt::test::ReadFile(ConfigPath()),
            head + "\n(Proxy){\n\t(Enable){0}\n\t(Host){}\n\t(User){}\n\t(Pass){}\n}");
  EXPECT_FALSE(fs::exists(ConfigPath() + ".new"));
}

TEST_F(ProxySettingsTest, MissingOrEmptyConfigurationFileIsLeftAlone) {
  User user;
  user.InitDB();
  ASSERT_TRUE(user.SetProxyInfo(1, "h", "1", "u", "p"));
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
  zelt::test::WriteFile(ConfigPath(), "");
  ASSERT_TRUE(user.SetProxyInfo(1, "h", "2", "u", "p"));
  EXPECT_EQ(zelt::test::ReadFile(ConfigPath()), "");
}

}  // namespace
