// Tunnel synchronisation against a real zelt-cloudd on a loopback port (and a scripted server
// for answers the service never gives): the upload body and the ids it brings back, the fetch
// merge, the result codes, and the two completion messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "session/cloud.h"
#include "session/user.h"
#include "tests/support/child_process.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_env.h"

namespace {

using zelt::test::HttpFixture;
using zelt::test::HttpReply;
using zelt::test::HttpRequestSeen;
using zelt::test::MakeReply;
using zelt::test::RecordingWindow;

std::string LogText() {
  return zelt::test::ReadFile(
      zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
}

class TunnelSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelt::test::ClearProxyEnvironment();
    std::string folder = zelt::platform::AppDataDir() + "/ZELT-RDS";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    user_ = std::make_unique<User>();
    LogIn(user_.get(), L"g", L"alice");
    user_->InitDB();
  }

  static void LogIn(User* user, const std::wstring& group, const std::wstring& name) {
    user->SetGroup(group);
    user->SetUsername(name);
  }

  // Starts zelt-cloudd and points the tunnel-list service setting at it.
  void StartService() {
    uint16_t port = zelt::test::FreeLoopbackPort();
    service_ = std::make_unique<zelt::test::ChildProcess>();
    ASSERT_TRUE(service_->Start({zelt::test::BinDir() + "/zelt-cloudd", "--insecure-no-auth",
                                 "--listen", "127.0.0.1:" + std::to_string(port), "--data",
                                 zelt::test::MakeTempDir("cloudd")}));
    ASSERT_TRUE(service_->WaitForOutput("listening on")) << service_->Output();
    PointAt(port);
  }

  static void PointAt(uint16_t port) {
    SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kTunnelHostKey,
                    (L"127.0.0.1:" + std::to_wstring(port)).c_str());
  }

  void AddTunnel(const std::wstring& name, const std::wstring& server_ports,
                 const std::wstring& client_ports, std::int64_t cloud_id = 0) {
    ASSERT_TRUE(user_->SaveTunnelInfo(user_->GetGroup(), user_->GetUsername(), name, L"srv1",
                                      L"127.0.0.1", server_ports, L"127.0.0.1", client_ports, 1, 0,
                                      cloud_id));
  }

  std::vector<User::TunnelInfo> Tunnels(User* user = nullptr) {
    if (!user) user = user_.get();
    return user->GetTunnelList(user->GetGroup(), user->GetUsername());
  }

  // The tunnels the service holds for a group.
  Json::Value CloudList(const std::wstring& group) {
    zelt::cloud::Answer a =
        zelt::cloud::Get(zelt::cloud::TunnelServiceBase() + L"/zelt/rds/api/app/list/" + group);
    EXPECT_EQ(a.code, 0);
    return a.data;
  }

  std::unique_ptr<zelt::test::ChildProcess> service_;
  std::unique_ptr<User> user_;
};

std::string TunnelObject(std::int64_t id, const std::string& name, const std::string& ports) {
  return "{\"id\":" + std::to_string(id) + ",\"groupName\":\"other\",\"appName\":\"" + name +
         "\",\"serverId\":\"peer9\",\"serverIp\":\"10.0.0.9\",\"clientIp\":\"127.0.0.1\","
         "\"connectionType\":2,\"encrypted\":1,\"ports\":" +
         ports + "}";
}

TEST_F(TunnelSyncTest, UploadSendsNoIdFirstThenTheAssignedOne) {
  StartService();
  AddTunnel(L"ssh", L"[3389,22]", L"[13389,10022]");
  ASSERT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"g", L"alice"), 0);
  std::string first_body =
      "[{\"appName\":\"ssh\",\"clientIp\":\"127.0.0.1\",\"connectionType\":1,\"encrypted\":0,"
      "\"groupName\":\"g\",\"ports\":[{\"clientPort\":13389,\"serverPort\":3389},"
      "{\"clientPort\":10022,\"serverPort\":22}],\"serverId\":\"srv1\",\"serverIp\":"
      "\"127.0.0.1\"}]";
  // The body ends with one line feed; the log stores each "\n" as CR LF.
  EXPECT_NE(LogText().find(": [post data] " + first_body + "\r\n\r\n"), std::string::npos);

  auto tunnels = Tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  std::int64_t id = tunnels[0].cloud_id;
  ASSERT_GT(id, 0);

  ASSERT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"g", L"alice"), 0);
  std::string second_body = first_body;
  second_body.insert(second_body.find("\"ports\""), "\"id\":" + std::to_string(id) + ",");
  EXPECT_NE(LogText().find(": [post data] " + second_body + "\r\n\r\n"), std::string::npos);
  EXPECT_EQ(Tunnels()[0].cloud_id, id);
  Json::Value cloud = CloudList(L"g");
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_EQ(cloud[0]["id"].asInt64(), id);
}

TEST_F(TunnelSyncTest, UploadWithoutTunnelsPostsAnEmptyArray) {
  HttpFixture server(
      [](const HttpRequestSeen&) { return MakeReply(200, "{\"code\":0,\"data\":[]}"); });
  PointAt(server.port());
  EXPECT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"g", L"alice"), 0);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/zelt/rds/api/app/saveOrUpdate/list?groupName=g");
  EXPECT_EQ(seen[0].body, "[]");
  EXPECT_EQ(seen[0].Header("Content-Length"), "2");
  std::string log = LogText();
  EXPECT_NE(log.find(": tunnel list is null \r\n"), std::string::npos);
  EXPECT_NE(log.find(": [post data] []\r\n"), std::string::npos);

  StartService();
  EXPECT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"g", L"alice"), 0);
}

TEST_F(TunnelSyncTest, UploadMatchesAnswerObjectsOnEveryField) {
  AddTunnel(L"web", L"[80]", L"[8080]");
  AddTunnel(L"db", L"[5432]", L"[15432]");
  // The answer's first object differs from "web" (peer, ports); the second equals "db".
  std::string answer = "{\"code\":0,\"data\":[" +
                       TunnelObject(11, "web", "[{\"serverPort\":81,\"clientPort\":8080}]") +
                       ",{\"id\":12,\"appName\":\"db\",\"serverId\":\"srv1\",\"serverIp\":"
                       "\"127.0.0.1\",\"clientIp\":\"127.0.0.1\",\"connectionType\":1,"
                       "\"encrypted\":0,\"ports\":[{\"serverPort\":5432,\"clientPort\":15432}]}]}";
  HttpFixture server([&](const HttpRequestSeen&) { return MakeReply(200, answer); });
  PointAt(server.port());
  ASSERT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"g", L"alice"), 0);
  auto tunnels = Tunnels();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].cloud_id, 0);
  EXPECT_EQ(tunnels[1].cloud_id, 12);
}

TEST_F(TunnelSyncTest, FetchInsertsThenUpdatesTheSameRow) {
  StartService();
  std::string upload = "[" +
                       TunnelObject(0, "\xE9\x9A\xA7",
                                    "[{\"serverPort\":3389,"
                                    "\"clientPort\":13389},"
                                    "{\"serverPort\":22,"
                                    "\"clientPort\":10022}]") +
                       "]";
  zelt::cloud::Answer stored = zelt::cloud::Post(
      zelt::cloud::TunnelServiceBase() + L"/zelt/rds/api/app/saveOrUpdate/list?groupName=g",
      upload);
  ASSERT_EQ(stored.code, 0);
  std::int64_t id = stored.data[0]["id"].asInt64();

  ASSERT_EQ(user_->api_getTunnelInfoFromCloud(nullptr, L"g"), 0);
  auto tunnels = Tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].cloud_id, id);
  EXPECT_EQ(tunnels[0].tunnel_name, L"隧");
  EXPECT_EQ(tunnels[0].server_id, L"peer9");
  EXPECT_EQ(tunnels[0].server_addr, L"10.0.0.9");
  EXPECT_EQ(tunnels[0].client_addr, L"127.0.0.1");
  EXPECT_EQ(tunnels[0].server_port, L"[3389,22]");
  EXPECT_EQ(tunnels[0].client_port, L"[13389,10022]");
  EXPECT_EQ(tunnels[0].tunnel_type, 2);
  EXPECT_EQ(tunnels[0].tunnel_encrypt, 1);

  // Renamed at the cloud: the second fetch updates the row instead of adding one.
  upload = "[" + TunnelObject(id, "renamed", "[]") + "]";
  ASSERT_EQ(zelt::cloud::Post(zelt::cloud::TunnelServiceBase() +
                                  L"/zelt/rds/api/app/saveOrUpdate/list?groupName=g",
                              upload)
                .code,
            0);
  ASSERT_EQ(user_->api_getTunnelInfoFromCloud(nullptr, L"g"), 0);
  tunnels = Tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].tunnel_name, L"renamed");
  EXPECT_EQ(tunnels[0].server_port, L"[]");
  EXPECT_EQ(tunnels[0].client_port, L"[]");
}

TEST_F(TunnelSyncTest, UploadFromOneMachineFetchedOnAnother) {
  StartService();
  LogIn(user_.get(), L"组", L"alice");
  AddTunnel(L"桌面", L"[3389]", L"[13389]");
  ASSERT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"组", L"alice"), 0);
  std::int64_t id = Tunnels()[0].cloud_id;
  ASSERT_GT(id, 0);

  User other;
  LogIn(&other, L"组", L"bob");
  ASSERT_EQ(other.api_getTunnelInfoFromCloud(nullptr, L"组"), 0);
  auto fetched = Tunnels(&other);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].tunnel_name, L"桌面");
  EXPECT_EQ(fetched[0].cloud_id, id);
  ASSERT_EQ(fetched[0].port_pairs.size(), 1u);
  EXPECT_EQ(fetched[0].port_pairs[0].client_port, 13389);
  EXPECT_EQ(fetched[0].port_pairs[0].server_port, 3389);
}

TEST_F(TunnelSyncTest, TwoObjectsWithTheSameNewIdInsertTwoRows) {
  std::string answer = "{\"code\":0,\"data\":[" + TunnelObject(77, "a", "[]") + "," +
                       TunnelObject(77, "b", "[]") + "]}";
  HttpFixture server([&](const HttpRequestSeen&) { return MakeReply(200, answer); });
  PointAt(server.port());
  ASSERT_EQ(user_->api_getTunnelInfoFromCloud(nullptr, L"g"), 0);
  auto tunnels = Tunnels();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].cloud_id, 77);
  EXPECT_EQ(tunnels[1].cloud_id, 77);
  // Now both hold 77: the last one in list order takes the update.
  ASSERT_EQ(user_->api_getTunnelInfoFromCloud(nullptr, L"g"), 0);
  tunnels = Tunnels();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].tunnel_name, L"a");
  EXPECT_EQ(tunnels[1].tunnel_name, L"b");
  EXPECT_EQ(server.Requests()[0].target, "/zelt/rds/api/app/list/g");
}

TEST_F(TunnelSyncTest, FailedAnswersChangeNothingAndGiveTheirCode) {
  AddTunnel(L"keep", L"[1]", L"[2]");
  std::string obj = TunnelObject(5, "keep", "[]");
  struct Case {
    const char* name;
    HttpReply reply;
    int code;
  } cases[] = {
      {"service code 1", MakeReply(200, "{\"code\":1,\"data\":[" + obj + "]}"), 1},
      {"status 500", MakeReply(500, "{\"code\":0,\"data\":[" + obj + "]}"), -2},
      {"not json", MakeReply(200, "<html>oops</html>"), -3},
      {"no code", MakeReply(200, "{\"data\":[" + obj + "]}"), -4},
      {"null data", MakeReply(200, "{\"code\":0,\"data\":null}"), 0},
      {"data not an array", MakeReply(200, "{\"code\":0,\"data\":{\"id\":5}}"), 0},
      {"wrong member types",
       MakeReply(200, "{\"code\":0,\"data\":[{\"id\":\"5\",\"appName\":3,\"ports\":7},4]}"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFixture server([&](const HttpRequestSeen&) { return c.reply; });
    PointAt(server.port());
    EXPECT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"g", L"alice"), c.code);
    auto tunnels = Tunnels();
    ASSERT_EQ(tunnels.size(), 1u);
    EXPECT_EQ(tunnels[0].cloud_id, 0);
    if (std::string(c.name) != "wrong member types") {
      EXPECT_EQ(user_->api_getTunnelInfoFromCloud(nullptr, L"g"), c.code);
      tunnels = Tunnels();
      ASSERT_EQ(tunnels.size(), 1u);
      EXPECT_EQ(tunnels[0].tunnel_name, L"keep");
    }
  }
  PointAt(zelt::test::FreeLoopbackPort());
  EXPECT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"g", L"alice"), -1);
  EXPECT_EQ(user_->api_getTunnelInfoFromCloud(nullptr, L"g"), -1);
}

TEST_F(TunnelSyncTest, RequestsTheServiceRefusesGiveMinus2) {
  StartService();
  AddTunnel(L"ssh", L"[22]", L"[10022]");
  // A group the service will not store, and a fetch path without a group.
  EXPECT_EQ(user_->api_uploadTunnelInfoToCloud(nullptr, L"..", L"alice"), -2);
  EXPECT_EQ(user_->api_getTunnelInfoFromCloud(nullptr, L""), -2);
  auto tunnels = Tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].cloud_id, 0);
}

TEST_F(TunnelSyncTest, BackgroundOperationsReportTheirResults) {
  StartService();
  AddTunnel(L"ssh", L"[22]", L"[10022]");
  RecordingWindow window;
  user_->UploadTunnelInfoToCloud(window.hwnd(), L"g", L"alice");
  RecordingWindow::Record record;
  ASSERT_TRUE(window.WaitFor(WM_CLOUD_TUNNELS_UPLOADED, &record));
  EXPECT_EQ(static_cast<int>(record.wparam), 0);
  EXPECT_EQ(record.lparam, 0);
  EXPECT_GT(Tunnels()[0].cloud_id, 0);

  user_->GetTunnelInfoFromCloud(window.hwnd(), L"g");
  ASSERT_TRUE(window.WaitFor(WM_CLOUD_TUNNELS_FETCHED, &record));
  EXPECT_EQ(static_cast<int>(record.wparam), 0);
  EXPECT_EQ(Tunnels().size(), 1u);

  HttpFixture failing([](const HttpRequestSeen&) { return MakeReply(500, ""); });
  PointAt(failing.port());
  RecordingWindow second;
  user_->GetTunnelInfoFromCloud(second.hwnd(), L"g");
  ASSERT_TRUE(second.WaitFor(WM_CLOUD_TUNNELS_FETCHED, &record));
  EXPECT_EQ(static_cast<int>(static_cast<LPARAM>(record.wparam)), -2);
}

}  // namespace
