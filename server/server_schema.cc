// The server database schema: User::InitDB creates the tables, User::UpdateDB adds the column
// that older files lack. Called on the window thread when the main window opens.
#include "session/user.h"
#include "store/store_internal.h"

namespace {

struct TableDef {
  const char* name;
  const char* create;
  const char* index;  // null: none
};

const TableDef kServerTables[] = {
    {"tb_yx_apps",
     "CREATE TABLE 'tb_yx_apps' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
     "'groupName' TEXT NOT NULL,'appName' TEXT NOT NULL,'customAppName' TEXT,'fileName' TEXT, "
     "'fileSuffix' TEXT,'fileMd5' TEXT,'fileSize' INTEGER,'createTime' INTEGER,"
     "'cloudID' INTEGER DEFAULT 0);",
     "CREATE UNIQUE INDEX app_index ON tb_yx_apps(groupName, appName, cloudID)"},
    {"tb_yx_proxy",
     "CREATE TABLE 'tb_yx_proxy' ('proxy_flag' INTEGER DEFAULT 0, 'ip' TEXT,'port' TEXT,"
     "'user' TEXT,'pwd' TEXT,'created_time' INTEGER);",
     nullptr},
    {"tb_yx_users",
     "CREATE TABLE 'tb_yx_users' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,'name' TEXT,"
     "'created_time' INTEGER);",
     "CREATE UNIQUE INDEX user_index ON tb_yx_users(name)"},
};

}  // namespace

void User::InitDB() {
  try {
    CppSQLite3DB db;
    zelt::store::OpenDatabase(db, db_path());
    for (const TableDef& table : kServerTables) {
      if (db.tableExists(table.name)) continue;
      // A refused statement gives -1 and the sequence goes on.
      db.execDML(table.create);
      if (table.index) db.execDML(table.index);
    }
    db.close();
  } catch (const CppSQLite3Exception& e) {
    zelt::store::DebugOutput(e.errorMessage());
  }
}

void User::UpdateDB() {
  zelt::store::WithTable(db_path(), "tb_yx_apps", 0, [](CppSQLite3DB& db) {
    // Fails quietly where the column exists, as in every file InitDB made.
    return db.execDML("ALTER TABLE tb_yx_apps ADD COLUMN 'customAppName' TEXT;");
  });
}
