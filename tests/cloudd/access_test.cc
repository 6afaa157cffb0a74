// Who may ask zelt-cloudd what: a real service with the tunnel service's public key and an
// operator token, asked by every kind of caller (none, a stale or foreign token, another
// group, the wrong role, another user, the right one, the operator) on every route. Refusals
// change nothing and say no more than 401 or 403.

#include <sys/wait.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/token/access_token.h"
#include "tests/cloudd/cloudd_fixture.h"
#include "tests/cloudd/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::cloudd {
namespace {

using namespace zelt::cloudd::testing;
using token::Claims;
using token::NewClaims;
using token::SigningKey;
using zelt::test::ChildProcess;
using zelt::test::PostgresServer;

enum class StoreKind { kSqlite, kPostgres };

constexpr char kOperator[] = "operator-secret";
constexpr char kRdp[] = "remoteapplicationname:s:App\n";
constexpr char kIcon[] = "icon bytes";

enum Who {
  kNobody,         // no credentials
  kExpired,        // alice's token, expired
  kGarbage,        // not a token
  kOtherKey,       // alice's claims signed by a key the service does not know
  kWrongOperator,  // a wrong operator token
  kAlice,          // user of g, bound to App
  kBob,            // user of g, bound to nothing
  kServer,         // server role of g
  kForeignUser,    // "alice" of group other
  kForeignServer,  // server role of group other
  kOperatorToken,  // the operator
  kWhoCount
};
const char* const kWhoNames[kWhoCount] = {
    "nobody", "expired", "garbage",      "other key",      "wrong operator", "alice",
    "bob",    "server",  "foreign user", "foreign server", "operator"};

class AccessRules : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    const std::string keys = zelt::test::MakeTempDir("tunneld");
    std::string error;
    key_ = SigningKey::LoadOrCreate(keys, &error);
    ASSERT_TRUE(key_) << error;
    const std::string token_file = zelt::test::TempRoot() + "/operator-token";
    zelt::test::WriteFile(token_file, kOperator);
    std::vector<std::string> extra = {"--token-key", keys + "/token.pub", "--token-file",
                                      token_file};
    if (GetParam() == StoreKind::kPostgres) {
      ASSERT_TRUE(postgres_.Start(&error)) << error;
      extra.insert(extra.end(), {"--db", postgres_.CreateDatabase()});
    }
    port_ = zelt::test::FreeLoopbackPort();
    ASSERT_TRUE(StartCloudd(&service_, port_, zelt::test::MakeTempDir("cloudd"), extra))
        << service_.Output();
    client_ = ClientFor(port_);

    const int64_t now = std::time(nullptr);
    auto other_key = SigningKey::Generate();
    Claims stale = NewClaims("g", "alice", token::kRoleUser, now - 3600, 600);
    headers_[kNobody] = {};
    headers_[kExpired] = Bearer(key_->Sign(stale));
    headers_[kGarbage] = Bearer("not.a-token");
    headers_[kOtherKey] = Bearer(other_key->Sign(NewClaims("g", "alice", "user", now)));
    headers_[kWrongOperator] = {{"token", "\"guess\""}};
    headers_[kAlice] = Bearer(key_->Sign(NewClaims("g", "alice", "user", now)));
    headers_[kBob] = Bearer(key_->Sign(NewClaims("g", "bob", "user", now)));
    headers_[kServer] = Bearer(key_->Sign(NewClaims("g", "srv", "server", now)));
    headers_[kForeignUser] = Bearer(key_->Sign(NewClaims("other", "alice", "user", now)));
    headers_[kForeignServer] = Bearer(key_->Sign(NewClaims("other", "srv", "server", now)));
    headers_[kOperatorToken] = {{"token", std::string("\"") + kOperator + "\""}};

    // The group's server publishes App (bound to alice) with an icon, and Spare.
    ASSERT_EQ(Upload(kServer, "upload?groupName=g&appName=App", "file", kRdp).status, 200);
    ASSERT_EQ(Upload(kServer, "upload?groupName=g&appName=Spare", "file", kRdp).status, 200);
    Answer list = Get(kServer, std::string(kApp) + "getAppList?groupName=g");
    ASSERT_EQ(list.status, 200) << list.body;
    for (const auto& app : list.json["data"]) {
      if (app["appName"].asString() == "App") app_id_ = std::to_string(app["id"].asInt64());
    }
    ASSERT_FALSE(app_id_.empty());
    ASSERT_EQ(Upload(kServer, "uploadIcon?groupName=g&appId=" + app_id_, "icon", kIcon).status,
              200);
    ASSERT_EQ(Post(kServer, std::string(kApp) + "bindUser?groupName=g&appName=App&userNames=alice")
                  .status,
              200);
  }

  static httplib::Headers Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
  }

  Answer Get(Who who, const std::string& path) { return Wrap(client_->Get(path, headers_[who])); }
  Answer Post(Who who, const std::string& path, const std::string& body = "",
              const std::string& type = "application/json; charset=utf-8") {
    return Wrap(client_->Post(path, headers_[who], body, type));
  }
  Answer Upload(Who who, const std::string& query, const char* part, const std::string& bytes) {
    Multipart m = BuildUpload(part, "x.bin", bytes);
    return Post(who, std::string(kApp) + query, m.body, m.content_type);
  }
  std::string Tunnels(const std::string& app_name, int64_t id = 0) {
    Json::Value t(Json::objectValue);
    t["appName"] = app_name;
    if (id) t["id"] = static_cast<Json::Int64>(id);
    Json::Value list(Json::arrayValue);
    list.append(t);
    return Compact(list);
  }

  PostgresServer postgres_;  // started before and stopped after the service
  ChildProcess service_;
  uint16_t port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  std::unique_ptr<SigningKey> key_;
  httplib::Headers headers_[kWhoCount];
  std::string app_id_;
};

TEST_P(AccessRules, EachRouteAdmitsOnlyItsCallers) {
  enum Kind { kGet, kPost, kUploadFile, kUploadIcon };
  struct Case {
    Kind kind;
    std::string path;
    std::vector<Who> admitted;  // besides the operator; every other caller gets 401 or 403
  };
  const std::string app = kApp;
  // In order: del comes after the writes that need Spare.
  const Case cases[] = {
      {kGet, app + "getAppList?groupName=g", {kServer}},
      {kGet, app + "getUserBindAppList?groupName=g&userName=alice", {kAlice, kServer}},
      {kGet, app + "getAppBindUserList?groupName=g&appName=App", {kServer}},
      {kGet, app + "download?groupName=g&appName=App", {kAlice, kServer}},
      {kGet, app + "download?groupName=g&appName=Spare", {kServer}},
      {kGet, app + "icon?groupName=g&appId=" + app_id_, {kAlice, kServer}},
      {kGet, kTunnelList + std::string("g"), {kAlice, kBob, kServer}},
      {kPost, kTunnelSave + std::string("g"), {kAlice, kBob, kServer}},
      {kUploadFile, "upload?groupName=g&appName=Spare", {kServer}},
      {kUploadIcon, "uploadIcon?groupName=g&appId=" + app_id_, {kServer}},
      {kPost, app + "bindUser?groupName=g&appName=Spare&userNames=carol", {kServer}},
      {kPost, app + "unBindAllUser?groupName=g&appName=Spare", {kServer}},
      {kPost, app + "delUserByAdmin?groupName=g&userNames=nobody", {kServer}},
      {kPost,
       app + "updateCustomName?groupName=g&appId=" + app_id_ + "&customAppName=N",
       {kServer}},
      {kPost, app + "del?groupName=g&appNames=Spare", {kServer}},
  };
  for (const auto& c : cases) {
    for (int w = 0; w < kWhoCount; ++w) {
      const Who who = static_cast<Who>(w);
      SCOPED_TRACE(c.path + " as " + kWhoNames[w]);
      Answer a;
      switch (c.kind) {
        case kGet:
          a = Get(who, c.path);
          break;
        case kPost:
          a = Post(who, c.path,
                   c.path.find("saveOrUpdate") != std::string::npos
                       ? Tunnels(std::string("t-") + kWhoNames[w])
                       : "");
          break;
        case kUploadFile:
          a = Upload(who, c.path, "file", kRdp);
          break;
        case kUploadIcon:
          a = Upload(who, c.path, "icon", kIcon);
          break;
      }
      bool admitted = who == kOperatorToken ||
                      std::find(c.admitted.begin(), c.admitted.end(), who) != c.admitted.end();
      int expected = admitted ? 200 : who <= kWrongOperator ? 401 : 403;
      EXPECT_EQ(a.status, expected) << a.body.substr(0, 200);
      if (!admitted) {
        // The usual answer shape, and nothing about which check failed.
        EXPECT_EQ(a.json["code"].asInt(), expected);
        EXPECT_EQ(a.json["msg"].asString(), expected == 401 ? "unauthorized" : "forbidden");
      }
    }
  }
  // What the admitted callers read is what was stored.
  EXPECT_EQ(Get(kAlice, app + "download?groupName=g&appName=App").body, kRdp);
  EXPECT_EQ(Get(kAlice, app + "icon?groupName=g&appId=" + app_id_).body, kIcon);
  Answer bound = Get(kAlice, app + "getUserBindAppList?groupName=g&userName=alice");
  ASSERT_EQ(bound.json["data"].size(), 1u);
  EXPECT_EQ(bound.json["data"][0]["appName"].asString(), "App");
  // Spare is gone: only the server could delete it.
  EXPECT_EQ(Get(kServer, app + "getAppList?groupName=g").json["data"].size(), 1u);
}

TEST_P(AccessRules, TunnelListsBelongToTheirUser) {
  auto names = [](const Answer& a) {
    std::vector<std::string> out;
    for (const auto& t : a.json["data"]) out.push_back(t["appName"].asString());
    return out;
  };
  const std::string save = kTunnelSave + std::string("g");
  const std::string list = kTunnelList + std::string("g");
  Answer alice_saved = Post(kAlice, save, Tunnels("alice-rdp"));
  ASSERT_EQ(alice_saved.status, 200) << alice_saved.body;
  const int64_t alice_id = alice_saved.json["data"][0]["id"].asInt64();
  ASSERT_EQ(Post(kBob, save, Tunnels("bob-ssh")).status, 200);

  EXPECT_EQ(names(Get(kAlice, list)), std::vector<std::string>{"alice-rdp"});
  EXPECT_EQ(names(Get(kBob, list)), std::vector<std::string>{"bob-ssh"});
  // The same user name in another group sees nothing of g, with its own token or in its path.
  EXPECT_EQ(Get(kForeignUser, list).status, 403);
  EXPECT_TRUE(names(Get(kForeignUser, kTunnelList + std::string("other"))).empty());

  // Bob naming alice's id does not touch alice's tunnel: his copy is stored as his own.
  Answer bob_saved = Post(kBob, save, Tunnels("bob-took-it", alice_id));
  ASSERT_EQ(bob_saved.status, 200);
  EXPECT_NE(bob_saved.json["data"][0]["id"].asInt64(), alice_id);
  EXPECT_EQ(names(Get(kAlice, list)), std::vector<std::string>{"alice-rdp"});
  // The group's server and the operator see every list of the group, and may update any.
  EXPECT_EQ(names(Get(kServer, list)),
            (std::vector<std::string>{"alice-rdp", "bob-ssh", "bob-took-it"}));
  ASSERT_EQ(Post(kServer, save, Tunnels("alice-renamed", alice_id)).status, 200);
  EXPECT_EQ(names(Get(kAlice, list)), std::vector<std::string>{"alice-renamed"});
  EXPECT_EQ(names(Get(kOperatorToken, list)).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Stores, AccessRules,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                           return info.param == StoreKind::kSqlite ? "sqlite" : "postgresql";
                         });

// Without a key the service starts only when told to run open, and then only on loopback,
// saying so.
TEST(AccessStart, NoKeyNoStartUnlessInsecureOnLoopback) {
  const std::string keys = zelt::test::MakeTempDir("tunneld");
  std::string error;
  ASSERT_TRUE(SigningKey::LoadOrCreate(keys, &error)) << error;
  const std::string garbage = zelt::test::TempRoot() + "/garbage.pub";
  zelt::test::WriteFile(garbage, "not a key");
  const std::vector<std::string> refused[] = {
      {"--listen", "127.0.0.1:0"},
      {"--listen", "0.0.0.0:0", "--insecure-no-auth"},
      {"--listen", "192.0.2.1:0", "--insecure-no-auth"},
      {"--listen", "127.0.0.1:0", "--insecure-no-auth", "--token-key", keys + "/token.pub"},
      {"--listen", "127.0.0.1:0", "--token-key", keys + "/missing.pub"},
      {"--listen", "127.0.0.1:0", "--token-key", garbage},
      {"--listen", "127.0.0.1:0", "--token-key", keys + "/token.key"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> argv = {zelt::test::BinDir() + "/zelt-cloudd", "--data",
                                     zelt::test::MakeTempDir("cloudd")};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(args.back());
    ChildProcess p;
    ASSERT_TRUE(p.Start(argv));
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << p.Output();
    EXPECT_EQ(WEXITSTATUS(status), 2) << p.Output();
    EXPECT_EQ(p.Output().find("listening on"), std::string::npos);
  }
  ChildProcess open;
  ASSERT_TRUE(open.Start({zelt::test::BinDir() + "/zelt-cloudd", "--data",
                          zelt::test::MakeTempDir("cloudd"), "--listen", "127.0.0.1:0",
                          "--insecure-no-auth"}));
  EXPECT_TRUE(open.WaitForOutput("listening on")) << open.Output();
  EXPECT_NE(open.Output().find("WARNING: --insecure-no-auth"), std::string::npos);
  EXPECT_NE(open.Output().find("access tokens OFF"), std::string::npos);
}

}  // namespace
}  // namespace zelt::cloudd
