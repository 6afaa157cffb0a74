// zelt-cloudd as the libraries see it: a real service on a free loopback port per test,
// spoken to over HTTP with the requests the client and server libraries build.

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/cloudd/query.h"
#include "tests/cloudd/cloudd_fixture.h"
#include "tests/cloudd/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::cloudd {
namespace {

using namespace zelt::cloudd::testing;
using zelt::test::ChildProcess;
using zelt::test::PostgresServer;

// The endpoint tests run against each kind of store.
enum class StoreKind { kSqlite, kPostgres };

// Gives each instantiation a readable suffix: "sqlite" or "postgresql". Both are plain
// identifiers, which gtest requires of a parameter name.
std::string StoreName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kSqlite ? "sqlite" : "postgresql";
}

// A real zelt-cloudd on a free port per test, on SQLite in its data folder or on a fresh
// database of a real PostgreSQL server.
class RunningService : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Every test begins with a running service and no extra options. A fixture that needs options
  // overrides SetUp and calls Start itself.
  void SetUp() override { Start({}); }

  bool sqlite() const { return GetParam() == StoreKind::kSqlite; }

  // Starts the service, or starts it again after a stop. The data folder and the PostgreSQL
  // database are made only on the first call, so a second Start after Stop opens the same store
  // and sees what was written before. Each call takes a new free port and replaces both the child
  // process and the HTTP client. If an ASSERT fails while SetUp is running, gtest skips the test
  // body.
  void Start(std::vector<std::string> extra) {
    // Kept across calls, so a restart reads the same folder.
    if (data_.empty()) data_ = zelt::test::MakeTempDir("cloudd");
    // One PostgreSQL server per test, with a fresh database made in it, so no two tests share
    // rows.
    if (!sqlite() && db_url_.empty()) {
      postgres_ = std::make_unique<PostgresServer>();
      std::string error;
      ASSERT_TRUE(postgres_->Start(&error)) << error;
      db_url_ = postgres_->CreateDatabase();
      ASSERT_FALSE(db_url_.empty());
    }
    // SQLite needs no option here; it keeps its data in the data folder.
    if (!sqlite()) extra.insert(extra.end(), {"--db", db_url_});
    // Every test runs under the same body limit, so a case can build a body exactly one byte over
    // kMaxBody.
    extra.insert(extra.end(), {"--max-body", std::to_string(kMaxBody)});
    // A new port on each start. After a restart, absolute addresses that name the old port do not
    // carry over.
    port_ = zelt::test::FreeLoopbackPort();
    service_ = std::make_unique<ChildProcess>();
    // On failure, the child's output is printed, which usually says why it would not start.
    ASSERT_TRUE(StartCloudd(service_.get(), port_, data_, extra)) << service_->Output();
    client_ = ClientFor(port_);
  }

  // Reads send neither a timestamp nor a token.
  Answer Get(const std::string& path, const httplib::Headers& headers = {}) {
    return Wrap(client_->Get(path, headers));
  }

  // A write as the libraries send it: JSON headers with a timestamp, the token header.
  Answer Post(const std::string& path, const std::string& body = "",
              const std::string& content_type = "application/json; charset=utf-8") {
    // Seconds since the epoch. The token header is added only when token_ is non-empty. An empty
    // token_ therefore sends no header at all, while the text "\"\"" sends a quoted empty value.
    httplib::Headers h = {{"timestamp", std::to_string(std::time(nullptr))}};
    if (!token_.empty()) h.emplace("token", token_);
    return Wrap(client_->Post(path, h, body, content_type));
  }

  // Builds a multipart body with one part named `part` and posts it to kApp + query, so an upload
  // carries the timestamp and the token like any other write.
  Answer Upload(const std::string& query, const std::string& part, const std::string& file_name,
                const std::string& bytes) {
    Multipart m = BuildUpload(part, file_name, bytes);
    return Post(std::string(kApp) + query, m.body, m.content_type);
  }

  // The app name is encoded here, but the group is inserted as given. A caller with a group that
  // needs escaping must pass Encode(group) itself. The uploaded file is named after the app, with
  // ".rdp" appended.
  Answer UploadApp(const std::string& group, const std::string& name, const std::string& rdp) {
    return Upload("upload?groupName=" + group + "&appName=" + Encode(name), "file", name + ".rdp",
                  rdp);
  }

  // Everything a client can read back, to show that a refused request changed nothing.
  std::string Snapshot(const std::string& group, const std::vector<std::string>& apps,
                       const std::string& user) {
    // The answers are joined in a fixed order, so two snapshots compare equal only if every list,
    // binding, download and tunnel is the same.
    std::string s = Get(std::string(kApp) + "getAppList?groupName=" + group).body;
    s +=
        Get(std::string(kApp) + "getUserBindAppList?groupName=" + group + "&userName=" + user).body;
    for (const auto& a : apps) {
      s +=
          Get(std::string(kApp) + "getAppBindUserList?groupName=" + group + "&appName=" + Encode(a))
              .body;
      s += Get(std::string(kApp) + "download?groupName=" + group + "&appName=" + Encode(a)).body;
    }
    s += Get(kTunnelList + group).body;
    // Stored files can be listed only on SQLite. Including their names makes a file that was left
    // behind, or one that vanished, show up as a difference.
    if (sqlite()) {
      for (const auto& e : std::filesystem::directory_iterator(data_ + "/files")) {
        s += e.path().filename().string() + ";";
      }
    }
    return s;
  }

  // 64 KiB, or 65536 bytes, passed to the service as --max-body.
  static constexpr size_t kMaxBody = 64 * 1024;
  std::unique_ptr<PostgresServer> postgres_;  // started before and stopped after the service
  // Empty for SQLite. For PostgreSQL it is set once per test, so restarts reuse the same database.
  std::string db_url_;
  std::string data_;
  uint16_t port_ = 0;
  // Empty by default. Only the token fixture sets it, one value per case.
  std::string token_;
  std::unique_ptr<ChildProcess> service_;
  // Bound to port_, and replaced whenever Start runs.
  std::unique_ptr<httplib::Client> client_;
};

// A success is HTTP 200 with a JSON body whose "code" is 0. If the ASSERT fails, it returns from
// ExpectOk only, and the caller goes on.
void ExpectOk(const Answer& a) {
  EXPECT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(a.is_json) << a.body;
  EXPECT_EQ(a.json["code"].asInt(), 0) << a.body;
}

// A small .rdp text. Its length, 133 bytes, is the expected fileSize and sets the end of the full
// byte range.
const char kRdp[] =
    "screen mode id:i:2\nremoteapplicationmode:i:1\nremoteapplicationname:s:Notepad\n"
    "remoteapplicationprogram:s:||Notepad\nserver port:i:3389\n";

// One application through its whole life: upload, icon, listing, binding, download with ranges,
// rename, rebinding, unbinding, then delete, after which nothing of it stays.
TEST_P(RunningService, PublishedApplicationFromUploadToDelete) {
  Answer up = UploadApp("g1", "Notepad", kRdp);
  ExpectOk(up);
  const Json::Value& d = up.json["data"];
  int64_t id = d["id"].asInt64();
  EXPECT_GT(id, 0);
  EXPECT_EQ(d["groupName"].asString(), "g1");
  EXPECT_EQ(d["appName"].asString(), "Notepad");
  EXPECT_EQ(d["fileName"].asString(), "Notepad.rdp");
  EXPECT_EQ(d["fileSuffix"].asString(), "rdp");
  EXPECT_EQ(d["fileSize"].asInt64(), static_cast<int64_t>(strlen(kRdp)));
  // An MD5 digest in hex is always 32 characters.
  EXPECT_EQ(d["fileMd5"].asString().size(), 32u);

  // The icon goes in a part named "icon", under its own endpoint, addressed by the id the upload
  // returned.
  ExpectOk(Upload("uploadIcon?groupName=g1&appId=" + std::to_string(id), "icon",
                  std::to_string(id) + ".ico", "ICONBYTES"));

  Answer list = Get(std::string(kApp) + "getAppList?groupName=g1");
  ExpectOk(list);
  ASSERT_EQ(list.json["data"].size(), 1u);
  EXPECT_EQ(list.json["data"][0]["id"].asInt64(), id);
  EXPECT_EQ(list.json["data"][0]["fileMd5"], d["fileMd5"]);
  // Empty until updateCustomName sets it.
  EXPECT_EQ(list.json["data"][0]["customAppName"].asString(), "");

  // Repeating userNames binds several users in one request.
  ExpectOk(Post(std::string(kApp) +
                "bindUser?groupName=g1&appName=Notepad&userNames=g1a&userNames=g1b"));
  Answer users = Get(std::string(kApp) + "getAppBindUserList?groupName=g1&appName=Notepad");
  ExpectOk(users);
  ASSERT_EQ(users.json["data"].size(), 2u);
  EXPECT_EQ(users.json["data"][0]["username"].asString(), "g1a");
  EXPECT_EQ(users.json["data"][1]["username"].asString(), "g1b");
  EXPECT_EQ(users.json["data"][0]["appId"].asInt64(), id);
  EXPECT_TRUE(users.json["data"][0]["authStatus"].isInt());

  Answer mine = Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=g1a");
  ExpectOk(mine);
  ASSERT_EQ(mine.json["data"].size(), 1u);
  const Json::Value& app = mine.json["data"][0];
  for (const char* member : {"id", "groupName", "appName", "customAppName", "fileName",
                             "fileSuffix", "fileMd5", "fileSize", "appIcon"}) {
    EXPECT_TRUE(app.isMember(member)) << member;
  }
  // The icon address is absolute and served by this service.
  std::string icon = app["appIcon"].asString();
  std::string prefix = "http://127.0.0.1:" + std::to_string(port_);
  ASSERT_EQ(icon.rfind(prefix, 0), 0u) << icon;
  // Only the path after the prefix is requested, through the same client.
  Answer icon_bytes = Get(icon.substr(prefix.size()));
  EXPECT_EQ(icon_bytes.status, 200);
  EXPECT_EQ(icon_bytes.body, "ICONBYTES");

  // The client's download sends "Range: bytes=0-" and takes any status but 404.
  Answer rdp =
      Get(std::string(kApp) + "download?groupName=g1&appName=Notepad", {{"Range", "bytes=0-"}});
  // A range request gets 206 Partial Content. The Content-Range header is "bytes first-last/total"
  // with both ends included: for 133 bytes that is "bytes 0-132/133".
  EXPECT_EQ(rdp.status, 206);
  EXPECT_EQ(rdp.header_range,
            "bytes 0-" + std::to_string(strlen(kRdp) - 1) + "/" + std::to_string(strlen(kRdp)));
  EXPECT_EQ(rdp.body, kRdp);
  // Both ends of a range are included, so bytes 7 to 10 are four bytes, matching substr(7, 4).
  Answer part =
      Get(std::string(kApp) + "download?groupName=g1&appName=Notepad", {{"Range", "bytes=7-10"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, std::string(kRdp).substr(7, 4));

  // The display name contains a space, so it must be escaped to arrive whole in the query.
  Answer renamed =
      Post(std::string(kApp) + "updateCustomName?groupName=g1&appId=" + std::to_string(id) +
           "&customAppName=" + Encode("Editor 2"));
  ExpectOk(renamed);
  EXPECT_EQ(renamed.json["data"]["customAppName"].asString(), "Editor 2");
  EXPECT_EQ(Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=g1a")
                .json["data"][0]["customAppName"]
                .asString(),
            "Editor 2");

  // Binding is the whole set: g1a is no longer bound after binding only g1b.
  ExpectOk(Post(std::string(kApp) + "bindUser?groupName=g1&appName=Notepad&userNames=g1b"));
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=g1a").json["data"].size(),
      0u);
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=g1b").json["data"].size(),
      1u);

  // Removes every binding of the application, whoever it was bound to.
  ExpectOk(Post(std::string(kApp) + "unBindAllUser?groupName=g1&appName=Notepad"));
  EXPECT_EQ(Get(std::string(kApp) + "getAppBindUserList?groupName=g1&appName=Notepad")
                .json["data"]
                .size(),
            0u);

  // appNames can be repeated. Here it names a single application.
  ExpectOk(Post(std::string(kApp) + "del?groupName=g1&appNames=Notepad"));
  EXPECT_EQ(Get(std::string(kApp) + "getAppList?groupName=g1").json["data"].size(), 0u);
  Answer gone =
      Get(std::string(kApp) + "download?groupName=g1&appName=Notepad", {{"Range", "bytes=0-"}});
  // Even a missing file is answered with a JSON error body, not an empty 404.
  EXPECT_EQ(gone.status, 404);
  EXPECT_TRUE(gone.is_json);
  EXPECT_EQ(Get(icon.substr(prefix.size())).status, 404);
  // Neither the .rdp nor the icon is left on disk.
  if (sqlite()) {
    EXPECT_TRUE(std::filesystem::is_empty(data_ + "/files"));
  }
}

TEST_P(RunningService, GroupsAreSeparateAndUploadAgainKeepsIdAndBindings) {
  // The same application name in two groups makes two rows with distinct ids.
  int64_t id = UploadApp("g1", "Calc", "v1").json["data"]["id"].asInt64();
  int64_t other = UploadApp("g2", "Calc", "other group").json["data"]["id"].asInt64();
  EXPECT_NE(id, other);
  ExpectOk(Post(std::string(kApp) + "bindUser?groupName=g1&appName=Calc&userNames=u1"));

  // Uploading under an existing group and name replaces the file in place, keeping the id and the
  // bindings.
  Answer again = UploadApp("g1", "Calc", "version two");
  ExpectOk(again);
  EXPECT_EQ(again.json["data"]["id"].asInt64(), id);
  // "version two" is 11 bytes.
  EXPECT_EQ(again.json["data"]["fileSize"].asInt64(), 11);
  EXPECT_EQ(Get(std::string(kApp) + "download?groupName=g1&appName=Calc").body, "version two");
  EXPECT_EQ(Get(std::string(kApp) + "download?groupName=g2&appName=Calc").body, "other group");
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=u1").json["data"].size(),
      1u);
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g2&userName=u1").json["data"].size(),
      0u);
  // An application without an icon has an empty "appIcon".
  EXPECT_EQ(Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=u1")
                .json["data"][0]["appIcon"]
                .asString(),
            "");
  // Another group's id is not reachable through this group.
  EXPECT_EQ(Post(std::string(kApp) + "updateCustomName?groupName=g1&appId=" +
                 std::to_string(other) + "&customAppName=x")
                .status,
            404);
  // Old file versions do not pile up: one file per application.
  if (sqlite()) {
    // Two stored files, one for each group's Calc. The replaced "v1" file must have been removed.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data_ + "/files"))
      ++files;
    EXPECT_EQ(files, 2u);
  }
}

// u1 is bound to A and B in g1 and to A in g2, and u2 to A in g1. Deleting u1 in g1 takes away
// both of u1's g1 bindings, but leaves u2's binding and u1's binding in g2.
TEST_P(RunningService, DeletingUsersRemovesTheirBindingsInTheGroupOnly) {
  UploadApp("g1", "A", "a");
  UploadApp("g1", "B", "b");
  UploadApp("g2", "A", "a");
  ExpectOk(Post(std::string(kApp) + "bindUser?groupName=g1&appName=A&userNames=u1&userNames=u2"));
  ExpectOk(Post(std::string(kApp) + "bindUser?groupName=g1&appName=B&userNames=u1"));
  ExpectOk(Post(std::string(kApp) + "bindUser?groupName=g2&appName=A&userNames=u1"));
  ExpectOk(Post(std::string(kApp) + "delUserByAdmin?groupName=g1&userNames=u1"));
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=u1").json["data"].size(),
      0u);
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g1&userName=u2").json["data"].size(),
      1u);
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g2&userName=u1").json["data"].size(),
      1u);
  // del of several names removes exactly those.
  ExpectOk(Post(std::string(kApp) + "del?groupName=g1&appNames=A&appNames=B&appNames=Missing"));
  EXPECT_EQ(Get(std::string(kApp) + "getAppList?groupName=g1").json["data"].size(), 0u);
  EXPECT_EQ(Get(std::string(kApp) + "getAppList?groupName=g2").json["data"].size(), 1u);
}

// One tunnel in the shape the client uploads it. It has no "id", so saving it creates a new row.
// The "groupName" inside the object is not what counts: the service takes the group from the path,
// as the "grp" in the answer shows. Each pair gives a server port and a client port.
Json::Value Tunnel(const std::string& name, std::vector<std::pair<int, int>> ports) {
  Json::Value t(Json::objectValue);
  t["appName"] = name;
  t["groupName"] = "ignored";
  t["serverId"] = "srv1";
  t["serverIp"] = "127.0.0.1";
  t["clientIp"] = "127.0.0.1";
  t["connectionType"] = 1;
  t["encrypted"] = 0;
  t["ports"] = Json::Value(Json::arrayValue);
  for (auto [s, c] : ports) {
    Json::Value p(Json::objectValue);
    p["serverPort"] = s;
    p["clientPort"] = c;
    t["ports"].append(p);
  }
  return t;
}

// Saving a tunnel list creates rows and returns them with ids. Saving again with those ids updates
// the same rows. The group in the path keeps each group's tunnels apart.
TEST_P(RunningService, TunnelListIsKeptPerGroupAndUpdatedById) {
  // Nothing stored yet, and an empty upload.
  Answer none = Get(std::string(kTunnelList) + "grp");
  ExpectOk(none);
  EXPECT_TRUE(none.json["data"].isArray());
  EXPECT_EQ(none.json["data"].size(), 0u);
  // An empty array is a valid save, and the answer echoes it back.
  Answer empty = Post(kTunnelSave + std::string("grp"), "[]");
  ExpectOk(empty);
  EXPECT_EQ(Compact(empty.json["data"]), "[]");

  Json::Value list(Json::arrayValue);
  list.append(Tunnel("ssh", {{22, 10022}}));
  list.append(Tunnel("rdp", {{3389, 13389}, {22, 10022}}));
  // A trailing newline after the JSON is accepted.
  Answer first = Post(kTunnelSave + std::string("grp"), Compact(list) + "\n");
  ExpectOk(first);
  ASSERT_EQ(first.json["data"].size(), 2u);
  int64_t id0 = first.json["data"][0]["id"].asInt64();
  int64_t id1 = first.json["data"][1]["id"].asInt64();
  EXPECT_GT(id0, 0);
  EXPECT_NE(id0, id1);
  EXPECT_EQ(first.json["data"][1]["groupName"].asString(), "grp");
  // The comparison is on text, so member order matters. The expected text lists the members of
  // each object by name, clientPort before serverPort, whatever order they were set in, and keeps
  // the pairs in the order they were sent.
  EXPECT_EQ(Compact(first.json["data"][1]["ports"]),
            R"([{"clientPort":13389,"serverPort":3389},{"clientPort":10022,"serverPort":22}])");

  // The second upload sends the ids: the same two rows change.
  list[0]["id"] = static_cast<Json::Int64>(id0);
  list[1]["id"] = static_cast<Json::Int64>(id1);
  list[1]["appName"] = "rdp renamed";
  list[1]["ports"] = Json::Value(Json::arrayValue);
  ExpectOk(Post(kTunnelSave + std::string("grp"), Compact(list)));
  Answer fetched = Get(std::string(kTunnelList) + "grp");
  ExpectOk(fetched);
  ASSERT_EQ(fetched.json["data"].size(), 2u);
  EXPECT_EQ(fetched.json["data"][1]["id"].asInt64(), id1);
  EXPECT_EQ(fetched.json["data"][1]["appName"].asString(), "rdp renamed");
  EXPECT_EQ(Compact(fetched.json["data"][1]["ports"]), "[]");
  EXPECT_EQ(fetched.json["data"][0]["serverId"].asString(), "srv1");
  EXPECT_EQ(fetched.json["data"][0]["connectionType"].asInt(), 1);

  // Another group neither sees these nor can change them by id.
  EXPECT_EQ(Get(std::string(kTunnelList) + "other").json["data"].size(), 0u);
  // A save under "other" that carries grp's id gets a new row with a different id. grp's row keeps
  // its name "ssh".
  Json::Value foreign(Json::arrayValue);
  foreign.append(Tunnel("mine", {}));
  foreign[0]["id"] = static_cast<Json::Int64>(id0);
  Answer stolen = Post(kTunnelSave + std::string("other"), Compact(foreign));
  ExpectOk(stolen);
  EXPECT_NE(stolen.json["data"][0]["id"].asInt64(), id0);
  EXPECT_EQ(Get(std::string(kTunnelList) + "grp").json["data"][0]["appName"].asString(), "ssh");
}

// Non-ASCII names, quotes and backslashes must come back byte for byte, and every answer must stay
// valid JSON in UTF-8.
TEST_P(RunningService, ChineseNamesAndQuotesRoundTripAsValidJson) {
  const std::string group = "组1";
  const std::string name = "记事本 \"引号\" \\ 'x'";
  const std::string user = "组1用户";
  const std::string custom = "文本 \"编辑\"\t器";
  // UploadApp does not encode the group, so this caller does.
  Answer up = UploadApp(Encode(group), name, "rdp");
  ExpectOk(up);
  EXPECT_EQ(up.json["data"]["appName"].asString(), name);
  EXPECT_EQ(up.json["data"]["groupName"].asString(), group);
  int64_t id = up.json["data"]["id"].asInt64();
  // A tab is a control character: refused as a display name.
  EXPECT_EQ(Post(std::string(kApp) + "updateCustomName?groupName=" + Encode(group) +
                 "&appId=" + std::to_string(id) + "&customAppName=" + Encode(custom))
                .status,
            400);
  // The same name without the tab is accepted. Quotes and spaces are allowed in a display name.
  const std::string custom_ok = "文本 \"编辑\" 器";
  ExpectOk(Post(std::string(kApp) + "updateCustomName?groupName=" + Encode(group) +
                "&appId=" + std::to_string(id) + "&customAppName=" + Encode(custom_ok)));
  ExpectOk(Post(std::string(kApp) + "bindUser?groupName=" + Encode(group) +
                "&appName=" + Encode(name) + "&userNames=" + Encode(user)));

  Answer mine = Get(std::string(kApp) + "getUserBindAppList?groupName=" + Encode(group) +
                    "&userName=" + Encode(user));
  ExpectOk(mine);
  ASSERT_EQ(mine.json["data"].size(), 1u);
  EXPECT_EQ(mine.json["data"][0]["appName"].asString(), name);
  EXPECT_EQ(mine.json["data"][0]["customAppName"].asString(), custom_ok);
  // The raw body is checked, not only the decoded values.
  EXPECT_TRUE(IsValidUtf8(mine.body));
  Answer users = Get(std::string(kApp) + "getAppBindUserList?groupName=" + Encode(group) +
                     "&appName=" + Encode(name));
  EXPECT_EQ(users.json["data"][0]["username"].asString(), user);
  EXPECT_EQ(
      Get(std::string(kApp) + "download?groupName=" + Encode(group) + "&appName=" + Encode(name))
          .body,
      "rdp");

  Json::Value list(Json::arrayValue);
  list.append(Tunnel("隧道 \"一\"", {{22, 2222}}));
  ExpectOk(Post(kTunnelSave + Encode(group), Compact(list)));
  Answer tunnels = Get(std::string(kTunnelList) + Encode(group));
  ExpectOk(tunnels);
  EXPECT_EQ(tunnels.json["data"][0]["appName"].asString(), "隧道 \"一\"");
  // The answers name their charset, which is what the client decodes by.
  auto r = client_->Get(std::string(kTunnelList) + Encode(group));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

// One refused request. `what` labels the trace. `method` "GET" sends a read, and anything else
// sends a write through Post. `status` is expected both as the HTTP status and as the JSON "code".
struct BadRequest {
  const char* what;
  const char* method;
  std::string target;
  std::string body;
  std::string content_type;
  int status;
};

// Each malformed request gets its own status and a JSON error with a message. A snapshot taken
// before and after shows that none of them changed the store.
TEST_P(RunningService, BadInputGetsAClearErrorAndChangesNothing) {
  ExpectOk(UploadApp("g", "App", "rdp"));
  ExpectOk(Post(std::string(kApp) + "bindUser?groupName=g&appName=App&userNames=u"));
  Json::Value list(Json::arrayValue);
  list.append(Tunnel("t", {{22, 22}}));
  ExpectOk(Post(kTunnelSave + std::string("g"), Compact(list)));
  const std::string before = Snapshot("g", {"App"}, "u");

  const std::string json = "application/json; charset=utf-8";
  // The part is named "other", not "file" or "icon", so the upload finds no file part.
  Multipart wrong_part = BuildUpload("other", "App.rdp", "new rdp");
  // The content alone is kMaxBody + 1 bytes, and the multipart framing makes the body larger
  // still, so it must get 413.
  Multipart big_part = BuildUpload("file", "App.rdp", std::string(kMaxBody + 1, 'x'));
  Multipart icon = BuildUpload("icon", "1.ico", "i");
  const std::string app = kApp;
  // An unknown method on a known prefix, here GET on del, gets 404. "tunnels too large" sends two
  // brackets around kMaxBody spaces, which is 65538 bytes against a limit of 65536, so the answer
  // is 413. In "second tunnel bad", the whole list is refused because the second entry's id is a
  // string, even though the first entry is sound. Path tricks in any field, "..", a NUL byte or
  // bytes that are not UTF-8, get 400 before anything is looked up.
  const BadRequest cases[] = {
      {"unknown path", "GET", "/zelt/rds/nothing", "", "", 404},
      {"unknown method", "GET", app + "del?groupName=g&appNames=App", "", "", 404},
      {"unknown application", "GET", app + "download?groupName=g&appName=Nope", "", "", 404},
      {"missing group", "GET", app + "getAppList", "", "", 400},
      {"empty group", "GET", app + "getAppList?groupName=", "", "", 400},
      {"missing user", "GET", app + "getUserBindAppList?groupName=g", "", "", 400},
      {"missing app", "GET", app + "download?groupName=g", "", "", 400},
      {"missing users", "POST", app + "bindUser?groupName=g&appName=App", "", json, 400},
      {"missing names", "POST", app + "del?groupName=g", "", json, 400},
      {"missing display name", "POST", app + "updateCustomName?groupName=g&appId=1", "", json, 400},
      {"id not a number", "POST", app + "updateCustomName?groupName=g&appId=1x&customAppName=n", "",
       json, 400},
      {"broken escape", "GET", app + "getAppList?groupName=%zz", "", "", 400},
      {"dot dot in app", "GET", app + "download?groupName=g&appName=..%2F..%2Fetc%2Fpasswd", "", "",
       400},
      {"dot dot raw", "POST", app + "del?groupName=g&appNames=../App", "", json, 400},
      {"dot dot in group", "POST", app + "unBindAllUser?groupName=..&appName=App", "", json, 400},
      {"NUL in app", "POST", app + "del?groupName=g&appNames=App%00", "", json, 400},
      {"NUL in user", "POST", app + "delUserByAdmin?groupName=g&userNames=u%00x", "", json, 400},
      {"not UTF-8", "POST", app + "del?groupName=g&appNames=%FF", "", json, 400},
      {"name not UTF-8", "GET", app + "getAppList?groupName=g&%FF%00=1", "", "", 400},
      {"dot dot in tunnel path", "GET", std::string(kTunnelList) + "..%2F..%2Fg", "", "", 400},
      {"NUL in tunnel path", "GET", std::string(kTunnelList) + "g%00", "", "", 400},
      {"tunnels not JSON", "POST", kTunnelSave + std::string("g"), "{not json", json, 400},
      {"tunnels empty body", "POST", kTunnelSave + std::string("g"), "", json, 400},
      {"tunnels not an array", "POST", kTunnelSave + std::string("g"), R"({"appName":"t"})", json,
       400},
      {"tunnel not an object", "POST", kTunnelSave + std::string("g"), "[1]", json, 400},
      {"tunnel without name", "POST", kTunnelSave + std::string("g"), R"([{"serverId":"s"}])", json,
       400},
      {"tunnel name a number", "POST", kTunnelSave + std::string("g"), R"([{"appName":5}])", json,
       400},
      {"tunnel port text", "POST", kTunnelSave + std::string("g"),
       R"([{"appName":"t","ports":[{"serverPort":"22","clientPort":1}]}])", json, 400},
      {"tunnel port range", "POST", kTunnelSave + std::string("g"),
       R"([{"appName":"t","ports":[{"serverPort":70000,"clientPort":1}]}])", json, 400},
      {"second tunnel bad", "POST", kTunnelSave + std::string("g"),
       R"([{"appName":"ok"},{"appName":"t","id":"7"}])", json, 400},
      {"tunnels missing group", "POST", "/zelt/rds/api/app/saveOrUpdate/list", "[]", json, 400},
      {"tunnels too large", "POST", kTunnelSave + std::string("g"),
       "[" + std::string(kMaxBody, ' ') + "]", json, 413},
      {"upload without the part", "POST", app + "upload?groupName=g&appName=App", wrong_part.body,
       wrong_part.content_type, 400},
      {"upload not multipart", "POST", app + "upload?groupName=g&appName=App", "rdp", json, 400},
      {"upload too large", "POST", app + "upload?groupName=g&appName=App", big_part.body,
       big_part.content_type, 413},
      {"upload without app", "POST", app + "upload?groupName=g", wrong_part.body,
       wrong_part.content_type, 400},
      {"icon for unknown app", "POST", app + "uploadIcon?groupName=g&appId=999999", icon.body,
       icon.content_type, 404},
      {"icon without the part", "POST", app + "uploadIcon?groupName=g&appId=1", wrong_part.body,
       wrong_part.content_type, 400},
      {"bind unknown app", "POST", app + "bindUser?groupName=g&appName=Nope&userNames=u", "", json,
       404},
  };
  // Writes go through Post with the case's own body and content type. token_ is empty, so no token
  // header is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a =
        std::string(c.method) == "GET" ? Get(c.target) : Post(c.target, c.body, c.content_type);
    EXPECT_EQ(a.status, c.status) << a.body;
    ASSERT_TRUE(a.is_json) << a.body;
    EXPECT_EQ(a.json["code"].asInt(), c.status);
    EXPECT_FALSE(a.json["msg"].asString().empty());
    EXPECT_TRUE(IsValidUtf8(a.body)) << a.body;
  }
  // Some of these requests would change the store if they were accepted, so the snapshot must be
  // unchanged.
  EXPECT_EQ(Snapshot("g", {"App"}, "u"), before);
}

// A write whose request has no Content-Length at all (no body) is answered, not held until
// the service gives up waiting for a body.
TEST_P(RunningService, PostWithoutContentLengthHasAnEmptyBody) {
  // The application exists before the raw requests, so the first case can bind to it.
  ExpectOk(UploadApp("g", "App", "rdp"));
  struct {
    std::string target;
    std::string status_line;
  } cases[] = {
      {std::string(kApp) + "bindUser?groupName=g&appName=App&userNames=u", "HTTP/1.1 200"},
      {std::string(kApp) + "bindUser?groupName=g&appName=App", "HTTP/1.1 400"},
      {"/zelt/rds/nothing", "HTTP/1.1 404"},
  };
  for (const auto& c : cases) {
    // The exact bytes are sent, with no Content-Length and no body. Connection: close ends the
    // exchange once the answer is complete.
    std::string answer = RawExchange(
        port_, "POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.target << "\n" << answer;
    // The JSON body must follow right after the blank line that ends the headers.
    EXPECT_NE(answer.find("\r\n\r\n{\"code\":"), std::string::npos) << answer;
  }
  // The bodyless bind with a user was carried out, not only answered.
  EXPECT_EQ(
      Get(std::string(kApp) + "getUserBindAppList?groupName=g&userName=u").json["data"].size(), 1u);
}

// CheckText returns an empty string when a text is accepted. A whole ".." segment is refused with
// either slash as separator, while ".." inside a name such as "a..b" passes. NUL, newline and byte
// sequences that are not valid UTF-8 are refused.
TEST(CloudQuery, TextsFromRequestsAreChecked) {
  struct {
    std::string text;
    bool accepted;
  } cases[] = {{"Notepad", true},     {"记事本", true},
               {"a..b", true},        {"..", false},
               {"../x", false},       {"x/..", false},
               {"a\\..\\b", false},   {std::string("a\0b", 3), false},
               {"\xFF", false},       {"\xC0\xAF", false},
               {"line\nbreak", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(CheckText(c.text).empty(), c.accepted) << c.text;
  }
  // ParseQuery keeps "+" as it is rather than turning it into a space. It keeps repeated keys,
  // here two userNames, and gives a key without "=" an empty value.
  auto q = ParseQuery("groupName=g+1&userNames=a&userNames=%E8%AE%B0&flag");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->find("groupName")->second, "g+1");
  EXPECT_EQ(q->count("userNames"), 2u);
  EXPECT_EQ(q->find("flag")->second, "");
  // A cut-short escape and a non-hex escape both make the whole query fail.
  EXPECT_FALSE(ParseQuery("a=%4"));
  EXPECT_FALSE(ParseQuery("a=%G0"));
}

// Like RunningService, but started with a token file. data_ is set before Start, so Start does not
// make a second folder.
class RunningServiceWithToken : public RunningService {
 protected:
  void SetUp() override {
    data_ = zelt::test::MakeTempDir("cloudd");
    std::string token_file = zelt::test::TempRoot() + "/token";
    // The trailing newline in the file is not part of the token: plain "s3cret" is accepted below.
    zelt::test::WriteFile(token_file, "s3cret\n");
    Start({"--token-file", token_file});
  }
};

// Each TEST_P runs once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Stores, RunningService,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, RunningServiceWithToken,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), StoreName);

// Writes need the token, whether plain or in quotes. An empty, quoted-empty, wrong or shortened
// token gets 403 with a JSON body, and reads need none.
TEST_P(RunningServiceWithToken, WritesNeedTheTokenReadsDoNot) {
  const std::string app = kApp;
  struct {
    std::string token;
    int status;
  } tokens[] = {{"", 403},      {"\"\"", 403},   {"wrong", 403},
                {"s3cre", 403}, {"s3cret", 200}, {"\"s3cret\"", 200}};
  for (const auto& t : tokens) {
    SCOPED_TRACE(t.token);
    token_ = t.token;
    Answer a = UploadApp("g", "App", "rdp");
    EXPECT_EQ(a.status, t.status) << a.body;
    EXPECT_TRUE(a.is_json);
  }
  // A quoted empty value, which is refused. Every write below must be turned away.
  token_ = "\"\"";
  const std::string before = Snapshot("g", {"App"}, "u");
  Multipart icon = BuildUpload("icon", "1.ico", "i");
  const std::pair<std::string, std::string> writes[] = {
      {app + "upload?groupName=g&appName=App", ""},
      {app + "uploadIcon?groupName=g&appId=1", ""},
      {app + "bindUser?groupName=g&appName=App&userNames=u", ""},
      {app + "unBindAllUser?groupName=g&appName=App", ""},
      {app + "delUserByAdmin?groupName=g&userNames=u", ""},
      {app + "del?groupName=g&appNames=App", ""},
      {app + "updateCustomName?groupName=g&appId=1&customAppName=x", ""},
      {kTunnelSave + std::string("g"), "[]"},
  };
  for (const auto& [target, body] : writes) {
    SCOPED_TRACE(target);
    // uploadIcon gets a real multipart icon body, so the only thing wrong with it is the token.
    Answer a = target.find("uploadIcon") != std::string::npos
                   ? Post(target, icon.body, icon.content_type)
                   : Post(target, body);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.json["code"].asInt(), 403);
  }
  // No refused write changed anything.
  EXPECT_EQ(Snapshot("g", {"App"}, "u"), before);
  // The token never shows in the request log.
  ASSERT_TRUE(service_->WaitForOutput("saveOrUpdate/list?groupName=g 403"));
  EXPECT_EQ(service_->Output().find("s3cret"), std::string::npos);
}

TEST_P(RunningService, LogsEachRequestAndStopsCleanlyOnSigterm) {
  UploadApp("g", "App", "rdp");
  ExpectOk(Get(std::string(kApp) + "getAppList?groupName=g"));
  EXPECT_TRUE(service_->WaitForOutput("GET /zelt/rds/app/config/getAppList?groupName=g 200"));
  EXPECT_TRUE(
      service_->WaitForOutput("POST /zelt/rds/app/config/upload?groupName=g&appName=App 200"));
  // A kept-alive connection from the client above does not hold the stop up.
  int status = service_->Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The reader of the output may still be draining the pipe after the exit.
  EXPECT_TRUE(service_->WaitForOutput("zelt-cloudd stopped")) << service_->Output();

  // What was stored is there after a restart on the same folder.
  Start({});
  Answer list = Get(std::string(kApp) + "getAppList?groupName=g");
  ExpectOk(list);
  EXPECT_EQ(list.json["data"].size(), 1u);
  EXPECT_EQ(Get(std::string(kApp) + "download?groupName=g&appName=App").body, "rdp");
}

// The second process gets the first one's port and a folder of its own. It must exit with status 1
// and "cannot listen", while the first keeps serving.
TEST_P(RunningService, SecondInstanceOnTheSamePortFailsToStart) {
  ChildProcess second;
  ASSERT_TRUE(second.Start({zelt::test::BinDir() + "/zelt-cloudd", "--insecure-no-auth", "--listen",
                            "127.0.0.1:" + std::to_string(port_), "--data",
                            zelt::test::MakeTempDir("cloudd")}));
  int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << second.Output();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(second.WaitForOutput("cannot listen")) << second.Output();
  ExpectOk(Get(std::string(kApp) + "getAppList?groupName=g"));
}

// Each set of options must make the service exit with status 2.
TEST(ServiceStart, RefusesBadOptions) {
  const std::vector<std::string> bad[] = {
      {"--listen", "nowhere"},
      {"--threads", "0"},
      {"--max-body", "10"},
      {"--bogus", "1"},
      {"--token-file", "/nonexistent/token"},
      {"--listen"},
      {"--db", "mysql://db/x"},
      {"--header-timeout", "0"},
      {"--max-headers", "many"},
      {"--db", "postgresql://127.0.0.1:1/x", "--max-body", "2000000000"}};
  for (const auto& args : bad) {
    // Each case fails for its own reason, not for want of a key.
    std::vector<std::string> argv = {zelt::test::BinDir() + "/zelt-cloudd", "--insecure-no-auth",
                                     "--data", zelt::test::MakeTempDir("cloudd")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p;
    ASSERT_TRUE(p.Start(argv));
    int status = p.Wait();
    // An ASSERT here, rather than an EXPECT, avoids reading an exit code from a process that was
    // ended by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << args[0];
    EXPECT_EQ(WEXITSTATUS(status), 2) << args[0] << ": " << p.Output();
  }
}

}  // namespace
}  // namespace zelt::cloudd
