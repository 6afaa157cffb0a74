// The configuration download and its adaptation for the user, the ranged download beneath it,
// and the password line, against scripted HTTP answers.
#include "remoteapp/rdp_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/library_constants.h"
#include "common/rdp_password.h"
#include "common/settings.h"
#include "common/text.h"
#include "session/cloud.h"
#include "session/user.h"
#include "tests/support/fresh_places.h"
#include "tests/support/http_fixture.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

class RdpPasswordTest : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    machine_ = MakeTempDir("machine") + "/machine-id";
    WriteFile(machine_, "0123456789abcdef0123456789abcdef\n");
    SetEnv("ZELT_MACHINE_ID_FILE", machine_.c_str());
  }
  void TearDown() override {
    SetEnv("ZELT_MACHINE_ID_FILE", nullptr);
    FreshPlaces::TearDown();
  }
  std::string machine_;
};

TEST_F(RdpPasswordTest, EachEncryptionDiffersAndOpensOnlyForThisUserOnThisMachine) {
  const std::wstring a = EncryptRDPPassword("ZRds@g_1234abcd");
  const std::wstring b = EncryptRDPPassword("ZRds@g_1234abcd");
  EXPECT_NE(a, b);
  for (const std::wstring& hex : {a, b}) {
    EXPECT_EQ(hex.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
    std::string password;
    ASSERT_TRUE(zelt::remoteapp::DecryptRDPPassword(ws2s(hex), &password));
    EXPECT_EQ(password, "ZRds@g_1234abcd");
  }
  std::string password;
  std::string changed = ws2s(a);
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {changed, std::string("ABC"), std::string("XY"), std::string()}) {
    EXPECT_FALSE(zelt::remoteapp::DecryptRDPPassword(bad, &password)) << bad;
  }

  // The same key file on another machine, and another user's key file here.
  WriteFile(machine_, "fedcba9876543210fedcba9876543210\n");
  EXPECT_FALSE(zelt::remoteapp::DecryptRDPPassword(ws2s(a), &password));
  WriteFile(machine_, "0123456789abcdef0123456789abcdef\n");
  ASSERT_TRUE(zelt::remoteapp::DecryptRDPPassword(ws2s(a), &password));
  SetEnv("ZELT_APPDATA", MakeTempDir("other-user").c_str());
  EXPECT_FALSE(EncryptRDPPassword("other").empty());
  EXPECT_FALSE(zelt::remoteapp::DecryptRDPPassword(ws2s(a), &password));
}

TEST(RdpPassword, DerivedFromGroupAndUserOrRefusedWhenTooLong) {
  std::wstring expected;
  ASSERT_TRUE(zelt::common::DeriveRdpPassword(L"g", L"alice", &expected));
  EXPECT_EQ(CreateRDPPassword(L"g", L"alice"), expected);
  EXPECT_EQ(CreateRDPPassword(std::wstring(70, L'g'), L"alice"), L"");
}

class DownloadTest : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    ClearProxyEnvironment();
    SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kAppHostKey,
                    s2ws("127.0.0.1:" + std::to_string(server_.port())).c_str());
    session_ = std::make_unique<User>();
    session_->SetUsername(L"alice");
    folder_ = appdata_ + "/ZELT-RDS";
  }

  void Reply(HttpReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

  // DownloadPart into a fresh file; the result and what the file holds.
  int Download(const std::string& path, std::string* content) {
    const std::string file = MakeTempDir("part") + "/out";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    int result = User::DownloadPart(f, s2ws(server_.Url(path)));
    std::fclose(f);
    *content = ReadFile(file);
    return result;
  }

  std::string Rdp(const std::string& name) { return ReadFile(folder_ + "/" + name + ".rdp"); }

  void Fetch(const std::wstring& name, const std::wstring& display) {
    EXPECT_EQ(session_->api_downloadRdpConfig(nullptr, L"g", name, display), -1);
  }

  std::mutex mutex_;
  HttpReply reply_ = MakeReply(200, "x");
  HttpFixture server_{[this](const HttpRequestSeen&) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reply_;
  }};
  std::string folder_;
  std::unique_ptr<User> session_;
};

TEST_F(DownloadTest, PartCountsOnlyAWholeFileWithStatus200Or206) {
  struct {
    const char* name;
    HttpReply reply;
    int result;
  } cases[] = {
      {"200", MakeReply(200, "file bytes"), 0},
      {"206", MakeReply(206, "file bytes", "Content-Range: bytes 0-9/10\r\n"), 0},
      {"no length", MakeReply(200, "file bytes", "", false), 0},
      {"404", MakeReply(404, "missing"), -2},
      {"500 page", MakeReply(500, "<html>error</html>"), -3},
      {"302", MakeReply(302, "", "Location: /elsewhere\r\n"), -3},
      {"cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"}, -1},
  };
  for (const auto& c : cases) {
    Reply(c.reply);
    std::string content;
    EXPECT_EQ(Download("/f.rdp", &content), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(content, "file bytes") << c.name;
    }
  }
  HttpRequestSeen request = server_.Requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/f.rdp");
  EXPECT_EQ(request.Header("Range"), "bytes=0-");
  EXPECT_EQ(request.Header("User-Agent"), "Brooknest PC Client");

  std::string content;
  const std::string nobody = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";
  std::FILE* f = std::fopen((MakeTempDir("x") + "/out").c_str(), "wb");
  EXPECT_EQ(User::DownloadPart(f, s2ws(nobody)), -1);
  EXPECT_EQ(User::DownloadPart(f, L"file:///etc/passwd"), -1);
  std::fclose(f);
}

TEST_F(DownloadTest, ConfigIsAdaptedForTheUser) {
  const std::string server_file =
      "full address:s:127.0.0.1\r\nremoteapplicationname:s:记事本\r\n"
      "remoteapplicationname:s:记事本 2\r\nserver port:i:3389\r\n";
  Reply(MakeReply(200, server_file));
  Fetch(L"记事本", L"Notes");
  std::string rdp = Rdp("记事本");
  const std::string head =
      "full address:s:127.0.0.1\nremoteapplicationname:s:Notes\n"
      "remoteapplicationname:s:记事本 2\nserver port:i:3389\nusername:s:alice\n";
  ASSERT_EQ(rdp.substr(0, head.size()), head);
  EXPECT_EQ(rdp.substr(head.size(), 14), "password 51:b:");
  EXPECT_EQ(rdp.find('\n', head.size()), std::string::npos);
  std::string password;
  ASSERT_TRUE(zelt::remoteapp::DecryptRDPPassword(rdp.substr(head.size() + 14), &password));
  EXPECT_EQ(s2ws(password), CreateRDPPassword(L"g", L"alice"));
  const std::string target = server_.Requests().back().target;
  EXPECT_EQ(target,
            "/zelt/rds/app/config/download?groupName=g&appName=%E8%AE%B0%E4%BA%8B%E6%9C%AC");
  EXPECT_FALSE(fs::exists(folder_ + "/记事本.rdp.tmp"));

  // An existing file is never fetched again here, nor changed.
  size_t requests = server_.Requests().size();
  Fetch(L"记事本", L"Other");
  EXPECT_EQ(Rdp("记事本"), rdp);
  EXPECT_EQ(server_.Requests().size(), requests);
}

TEST_F(DownloadTest, DisplayNameRewriteRunsOnlyWhenGivenAndSafe) {
  struct {
    const char* name;
    std::wstring display;
    std::string server_file;
    std::string head;
  } cases[] = {
      {"no display name", L"", "remoteapplicationname:s:App\n",
       "remoteapplicationname:s:App\nusername:s:alice\n"},
      // No rewrite and no line end: the user line joins the last line, as the server's files
      // always end with one.
      {"no line end", L"", "remoteapplicationname:s:App",
       "remoteapplicationname:s:Appusername:s:alice\n"},
      {"line end in the display name", L"X\nfull address:s:evil", "remoteapplicationname:s:App\n",
       "remoteapplicationname:s:App\nusername:s:alice\n"},
  };
  for (const auto& c : cases) {
    fs::remove(folder_ + "/App.rdp");
    Reply(MakeReply(200, c.server_file));
    Fetch(L"App", c.display);
    EXPECT_EQ(Rdp("App").substr(0, c.head.size()), c.head) << c.name;
  }
}

TEST_F(DownloadTest, FailuresLeaveNoFileBehind) {
  fs::create_directories(folder_);
  WriteFile(folder_ + "/App.rdp.tmp", "leftover");
  for (HttpReply reply : {MakeReply(500, "<html>oops</html>"), MakeReply(404, "no"),
                          HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\ncut"}}) {
    Reply(reply);
    Fetch(L"App", L"");
    EXPECT_FALSE(fs::exists(folder_ + "/App.rdp")) << reply.bytes;
    EXPECT_FALSE(fs::exists(folder_ + "/App.rdp.tmp")) << reply.bytes;
  }
  // Names that would leave the folder are refused before any request.
  size_t requests = server_.Requests().size();
  Reply(MakeReply(200, "x\n"));
  for (const wchar_t* name : {L"../App", L"a/b", L"..", L"a\\b", L"bell\a", L""}) Fetch(name, L"");
  EXPECT_EQ(server_.Requests().size(), requests);
  EXPECT_FALSE(fs::exists(appdata_ + "/App.rdp"));

  // A password the derivation refuses is left out, never cut.
  Reply(MakeReply(200, "a:i:1\n"));
  EXPECT_EQ(session_->api_downloadRdpConfig(nullptr, std::wstring(70, L'g'), L"Long", L""), -1);
  EXPECT_EQ(Rdp("Long"), "a:i:1\nusername:s:alice\npassword 51:b:");
}

}  // namespace
}  // namespace zelt::test
