// The client database schema: User::InitDB creates the tables, User::UpdateDB migrates older
// files and seeds the rows of the logged-in user. Called on the window thread after login.
#include <ctime>

#include "session/user.h"
#include "store/store_internal.h"

namespace {

using zelt::store::Utf8;

struct TableDef {
  const char* name;
  const char* create;
  const char* index;  // null: none
};

const TableDef kClientTables[] = {
    {"tb_yx_tunnel",
     "CREATE TABLE 'tb_yx_tunnel' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
     "'groupname' TEXT NOT NULL,'username' TEXT NOT NULL,'tunnel_name' TEXT,'server_id' TEXT,"
     "'server_addr' TEXT,'server_port' TEXT,'client_addr' TEXT,'client_port' TEXT,"
     "'tunnel_type' INTEGER DEFAULT 0,'tunnel_encrypt' INTEGER DEFAULT 0,"
     "'status' INTEGER DEFAULT 0,'create_time' INTEGER,'cloud_id' INTEGER DEFAULT 0);",
     "CREATE UNIQUE INDEX tunnel_index ON tb_yx_tunnel(groupname, username, server_id, "
     "tunnel_name, cloud_id)"},
    {"tb_yx_default_tunnel",
     "CREATE TABLE 'tb_yx_default_tunnel' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
     "'server_id' TEXT,'groupname' TEXT NOT NULL,'username' TEXT NOT NULL,'server_port' TEXT,"
     "'client_port' TEXT,'tunnel_type' INTEGER DEFAULT 0,'tunnel_encrypt' INTEGER DEFAULT 0,"
     "'status' INTEGER DEFAULT 0,'create_time' INTEGER);",
     "CREATE UNIQUE INDEX default_tunnel_index ON tb_yx_default_tunnel(groupname, username, "
     "server_port)"},
    {"tb_yx_proxy",
     "CREATE TABLE 'tb_yx_proxy' ('proxy_flag' INTEGER DEFAULT 0, 'ip' TEXT,'port' TEXT,"
     "'user' TEXT,'pwd' TEXT,'created_time' INTEGER);",
     nullptr},
    // The column default is part of the file format; the row itself is always seeded with
    // the configured password (UpdateDB).
    {"tb_yx_sync",
     "CREATE TABLE 'tb_yx_sync' ('sync_pwd' TEXT DEFAULT 'QWPL_908172',"
     "'sync_flag' INTEGER DEFAULT 0);",
     "CREATE UNIQUE INDEX sync_index ON tb_yx_sync(sync_pwd, sync_flag)"},
    {"tb_yx_setting_info",
     "CREATE TABLE 'tb_yx_setting_info' ('groupname' TEXT NOT NULL,'username' TEXT NOT NULL,"
     "'sync_cloud' INTEGER DEFAULT 1);",
     "CREATE UNIQUE INDEX sync_cloud_index ON tb_yx_setting_info(groupname, username, "
     "sync_cloud)"},
    {"tb_yx_app_cache",
     "CREATE TABLE 'tb_yx_app_cache' ('app_id' INTEGER,'user_name' TEXT NOT NULL,"
     "'app_name' TEXT NOT NULL,'group_name' TEXT NOT NULL,'remote_port' INTEGER,"
     "'server_id' TEXT);",
     "CREATE UNIQUE INDEX app_cache_index ON tb_yx_app_cache(user_name, app_id, app_name, "
     "group_name)"},
};

// Server port and client port of the four scene tunnels, in seeding order.
const int kDefaultTunnelPorts[][2] = {{3389, 13389}, {22, 10022}, {1433, 1433}, {3306, 3306}};

void ReportError(const char* what) { zelt::store::DebugOutput(what); }

}  // namespace

void User::InitDB() {
  try {
    CppSQLite3DB db;
    zelt::store::OpenDatabase(db, db_path());
    for (const TableDef& table : kClientTables) {
      if (db.tableExists(table.name)) continue;
      db.execDML(table.create);
      if (table.index) db.execDML(table.index);
    }
    db.close();
  } catch (const CppSQLite3Exception& e) {
    ReportError(e.errorMessage());
  }
}

void User::UpdateDB() {
  const std::string group = Utf8(GetGroup());
  const std::string user = Utf8(GetUsername());
  const bool logged_in = !group.empty() && !user.empty();
  try {
    CppSQLite3DB db;
    zelt::store::OpenDatabase(db, db_path());

    // Columns added by later versions; the ALTER fails quietly where the column exists.
    if (db.tableExists("tb_yx_tunnel")) {
      db.execDML("ALTER TABLE tb_yx_tunnel ADD COLUMN 'status' INTEGER DEFAULT 0;");
      db.execDML("ALTER TABLE tb_yx_tunnel ADD COLUMN 'cloud_id' INTEGER DEFAULT 0;");
    }

    if (db.tableExists("tb_yx_default_tunnel")) {
      db.execDML("ALTER TABLE tb_yx_default_tunnel ADD COLUMN 'server_id' TEXT;");
      if (logged_in) {
        // IMMEDIATE takes the write lock up front, so a concurrent writer makes us wait
        // for the busy time-out instead of failing on the lock upgrade.
        db.execDML("BEGIN IMMEDIATE;", {});  // raises with SQLite's reason
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (const auto& ports : kDefaultTunnelPorts) {
          const int64_t server_port = ports[0], client_port = ports[1];
          CppSQLite3Query count = db.execQuery(
              "SELECT COUNT(*) FROM tb_yx_default_tunnel WHERE groupname = ? AND username = ? "
              "AND server_port = ? AND client_port = ?;",
              {group, user, server_port, client_port});
          const bool present = count.getIntField("COUNT(*)") != 0;
          count.finalize();
          if (present) continue;
          db.execDML(
              "INSERT INTO tb_yx_default_tunnel(server_id, groupname, username, server_port, "
              "client_port, tunnel_type, tunnel_encrypt, create_time) "
              "VALUES(?, ?, ?, ?, ?, 0, 0, ?);",
              {std::string(), group, user, server_port, client_port, now});
        }
        db.execDML("COMMIT;", {});
      }
    }

    if (db.tableExists("tb_yx_sync") && db.execScalar("SELECT COUNT(*) FROM tb_yx_sync;") == 0) {
      db.execDML("INSERT INTO tb_yx_sync(sync_pwd, sync_flag) VALUES(?, 0);",
                 {Utf8(zelt::store::DefaultSyncPassword())});
    }

    if (logged_in && db.tableExists("tb_yx_setting_info") &&
        db.execScalar("SELECT COUNT(*) FROM tb_yx_setting_info WHERE groupname = ? AND "
                      "username = ?;",
                      {group, user}) == 0) {
      db.execDML(
          "INSERT INTO tb_yx_setting_info(groupname, username, sync_cloud) "
          "VALUES(?, ?, 1);",
          {group, user});
    }
    db.close();
  } catch (const CppSQLite3Exception& e) {
    ReportError(e.errorMessage());
  }
}
