// User::InitDB and User::UpdateDB: tables, indexes, migrations and the seeded rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/settings.h"
#include "session/login_module.h"
#include "store/store_config.h"
#include "tests/store/store_fixture.h"
#include "tests/support/test_env.h"

namespace zelt::test {
namespace {

using ClientSchemaTest = StoreTest;

const std::set<std::string> kTables = {"tb_yx_tunnel", "tb_yx_default_tunnel", "tb_yx_proxy",
                                       "tb_yx_sync",   "tb_yx_setting_info",   "tb_yx_app_cache"};
const std::set<std::string> kIndexes = {"tunnel_index", "default_tunnel_index", "sync_index",
                                        "sync_cloud_index", "app_cache_index"};

TEST_F(ClientSchemaTest, FreshProfileGetsSixTablesAndFiveIndexes) {
  user_.InitDB();
  EXPECT_EQ(Names("table"), kTables);
  EXPECT_EQ(Names("index"), kIndexes);
  EXPECT_NE(ReadFile(DbPath()).substr(0, 15), "SQLite format 3");

  LoginModule login(&user_);
  login.GetHistoriesFromDB();
  auto tables = kTables;
  tables.insert("tb_yx_login");
  EXPECT_EQ(Names("table"), tables);

  user_.InitDB();  // a second run finds everything in place
  EXPECT_EQ(Names("table"), tables);
}

TEST_F(ClientSchemaTest, UpdateDbSeedsTheUserOnce) {
  LogIn(L"group", L"alice");
  user_.InitDB();
  user_.UpdateDB();
  const std::string pairs =
      "SELECT group_concat(server_port || '>' || client_port, ',') FROM "
      "(SELECT * FROM tb_yx_default_tunnel ORDER BY id)";
  EXPECT_EQ(Text(pairs), "3389>13389,22>10022,1433>1433,3306>3306");
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel WHERE groupname='group' AND "
                   "username='alice' AND server_id='' AND tunnel_type=0 AND status=0 AND "
                   "typeof(server_port)='text' AND create_time > 0"),
            4);
  EXPECT_EQ(Text("SELECT sync_pwd || '/' || sync_flag FROM tb_yx_sync"), "QWPL_908172/0");
  EXPECT_EQ(Text("SELECT groupname || '/' || username || '/' || sync_cloud FROM "
                 "tb_yx_setting_info"),
            "group/alice/1");

  user_.UpdateDB();
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel"), 4);
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_sync"), 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_setting_info"), 1);

  LogIn(L"group", L"bob");  // a second user on the same machine gets rows of his own
  user_.UpdateDB();
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel WHERE username='bob'"), 4);
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_setting_info"), 2);
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_sync"), 1);
}

TEST_F(ClientSchemaTest, RefusedSeedRowDoesNotStopTheOthers) {
  user_.InitDB();
  {
    CppSQLite3DB db;
    db.open(DbPath().c_str());
    // Same server port, another client port: the count finds nothing, the index refuses.
    db.execDML(
        "INSERT INTO tb_yx_default_tunnel(groupname, username, server_port, client_port) "
        "VALUES('g', 'u', '3389', '3390');");
  }
  LogIn(L"g", L"u");
  user_.UpdateDB();
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel"), 4);
  EXPECT_EQ(Text("SELECT client_port FROM tb_yx_default_tunnel WHERE server_port='3389'"), "3390");
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_setting_info"), 1);
}

TEST_F(ClientSchemaTest, MissingGroupOrUserSeedsNoUserRows) {
  const struct {
    const wchar_t* group;
    const wchar_t* user;
  } cases[] = {{L"", L""}, {L"", L"alice"}, {L"group", L""}};
  for (const auto& c : cases) {
    SetUp();
    LogIn(c.group, c.user);
    user_.InitDB();
    user_.UpdateDB();
    EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel"), 0);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_setting_info"), 0);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_sync"), 1);
  }
}

TEST_F(ClientSchemaTest, UpdateDbAddsColumnsToOlderTables) {
  {
    CppSQLite3DB db;
    db.open(DbPath().c_str(), "qvro_5820413");
    db.execDML("CREATE TABLE tb_yx_tunnel(id INTEGER PRIMARY KEY, groupname TEXT, username TEXT);");
    db.execDML(
        "CREATE TABLE tb_yx_default_tunnel(id INTEGER PRIMARY KEY, groupname TEXT, "
        "username TEXT, server_port TEXT, client_port TEXT, tunnel_type INTEGER, "
        "tunnel_encrypt INTEGER, status INTEGER DEFAULT 0, create_time INTEGER);");
  }
  LogIn(L"g", L"u");
  user_.UpdateDB();
  for (const char* column :
       {"tb_yx_tunnel/status", "tb_yx_tunnel/cloud_id", "tb_yx_default_tunnel/server_id"}) {
    std::string table(column, std::strchr(column, '/'));
    std::string name(std::strchr(column, '/') + 1);
    EXPECT_EQ(
        Scalar("SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name='" + name + "'"),
        1)
        << column;
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel WHERE server_id=''"), 4);
}

TEST_F(ClientSchemaTest, KeyAndSyncPasswordComeFromTheSettings) {
  SetVantorConfig(L"Settings", L"DatabaseKey", L"another key");
  SetVantorConfig(L"Settings", L"SyncPassword", L"sync'\"pwd");
  EXPECT_EQ(zelt::store::DatabaseKey(), "another key");
  {
    // An old database under the configured shared key: that key opens it once, to re-key it.
    CppSQLite3DB old;
    old.open(DbPath().c_str(), "another key");
    old.execDML("CREATE TABLE t(a);");
  }
  user_.InitDB();
  user_.UpdateDB();
  EXPECT_EQ(Text("SELECT sync_pwd FROM tb_yx_sync"), "sync'\"pwd");
  EXPECT_TRUE(user_.CheckSyncPwd("sync'\"pwd"));
  CppSQLite3DB db;
  db.open(DbPath().c_str(), "another key");
  EXPECT_THROW(db.execScalar("SELECT count(*) FROM tb_yx_sync"), CppSQLite3Exception);
  SetVantorConfig(L"Settings", L"DatabaseKey", L"qvro_5820413");
}

TEST_F(ClientSchemaTest, UnreadableFilesAreMovedAsideAndAMissingFolderReported) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* line;
  } cases[] = {
      {"garbage", [](const std::string& p) { WriteFile(p, std::string(4096, 'x')); },
       "zelt_client.db cannot be opened by this user on this machine"},
      {"wrong key",
       [](const std::string& p) {
         CppSQLite3DB db;
         db.open(p.c_str(), "not the key");
         db.execDML("CREATE TABLE t(a);");
       },
       "zelt_client.db cannot be opened by this user on this machine"},
      {"folder missing", [this](const std::string&) { std::filesystem::remove_all(folder_); },
       "SQLITE_CANTOPEN[14]: unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.make(DbPath());
    const std::string before =
        std::filesystem::exists(DbPath()) ? ReadFile(DbPath()) : std::string();
    LogIn(L"g", L"u");
    testing::internal::CaptureStderr();
    user_.InitDB();
    user_.UpdateDB();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    if (!before.empty()) {
      // Kept under another name, not lost; the user goes on with a fresh database.
      const size_t at = err.find("moved aside to ") + 15;
      EXPECT_EQ(ReadFile(folder_ + "/" + err.substr(at, err.find(' ', at) - at)), before);
      EXPECT_EQ(Names("table"), kTables);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder_));
    }
  }
}

TEST_F(ClientSchemaTest, LockedDatabaseLeavesNoHalfSeededUser) {
  user_.InitDB();
  CppSQLite3DB holder;
  holder.open(DbPath().c_str());
  ASSERT_EQ(holder.execDML("BEGIN IMMEDIATE;"), 0);
  zelt::store::SetBusyTimeoutForTesting(100);
  LogIn(L"g", L"u");
  testing::internal::CaptureStderr();
  user_.UpdateDB();
  const std::string err = testing::internal::GetCapturedStderr();
  zelt::store::SetBusyTimeoutForTesting(60000);
  holder.execDML("COMMIT;");
  EXPECT_NE(err.find("SQLITE_BUSY[5]"), std::string::npos) << err;
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel"), 0);
  user_.UpdateDB();
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel"), 4);
}

}  // namespace
}  // namespace zelt::test
