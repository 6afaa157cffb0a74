// The published applications (tb_yx_apps of the server database), one row per application.
// Every call opens its own connection; any thread may call them. Values are bound, never pasted
// into the statement text.
#include <ctime>

#include "session/user.h"
#include "store/store_internal.h"

namespace {

using zelt::store::Utf8;
using zelt::store::Wide;
using zelt::store::WithTable;

constexpr const char* kAppsTable = "tb_yx_apps";

}  // namespace

std::vector<User::AppInfoMeta*> User::GetAppsList() {
  // Filled in place, so that a failure half way still hands over the rows read before it.
  std::vector<AppInfoMeta*> apps;
  WithTable(db_path(), kAppsTable, 0, [&](CppSQLite3DB& db) {
    CppSQLite3Query q = db.execQuery(
        "SELECT id, groupName, appName, customAppName, fileName, fileSuffix, fileMd5, fileSize, "
        "createTime, cloudID FROM tb_yx_apps ORDER BY id ASC;");
    for (; !q.eof(); q.nextRow()) {
      auto app = std::make_unique<AppInfoMeta>();
      app->id = q.getInt64Field(0);
      app->group_name = Wide(q.getStringField(1));
      app->app_name = Wide(q.getStringField(2));
      app->custom_app_name = Wide(q.getStringField(3));
      app->file_name = Wide(q.getStringField(4));
      app->file_suffix = q.getStringField(5);
      app->file_md5 = q.getStringField(6);
      app->file_size = q.getInt64Field(7);
      app->create_time = q.getInt64Field(8);
      app->cloud_id = q.getInt64Field(9);
      apps.push_back(app.release());
    }
    q.finalize();
    return 0;
  });
  return apps;
}

bool User::UpdateAppInfo(const std::wstring& group, const std::wstring& app_name,
                         const std::wstring& custom_name, const std::wstring& file_name,
                         const std::string& file_suffix, const std::string& file_md5,
                         std::int64_t file_size, std::int64_t cloud_id) {
  return WithTable(db_path(), kAppsTable, false, [&](CppSQLite3DB& db) {
    const std::string g = Utf8(group), a = Utf8(app_name);
    int count = db.execScalar(
        "SELECT COUNT(*) FROM tb_yx_apps WHERE groupName = ? AND appName = ?;", {g, a});
    if (count != 0) {
      // A second publication of the same name only refreshes the cloud id.
      return db.execDML("UPDATE tb_yx_apps SET cloudID = ? WHERE groupName = ? AND appName = ?;",
                        {cloud_id, g, a}) > 0;
    }
    return db.execDML(
               "INSERT INTO tb_yx_apps(groupName, appName, customAppName, fileName, fileSuffix, "
               "fileMd5, fileSize, createTime, cloudID) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?);",
               {g, a, Utf8(custom_name), Utf8(file_name), file_suffix, file_md5, file_size,
                static_cast<std::int64_t>(std::time(nullptr)), cloud_id}) > 0;
  });
}

bool User::UpdateAppName(const std::wstring& group, const std::wstring& custom_name,
                         std::int32_t cloud_id) {
  return WithTable(db_path(), kAppsTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "UPDATE tb_yx_apps SET customAppName = ? WHERE groupName = ? AND cloudID = ?;",
               {Utf8(custom_name), Utf8(group), std::int64_t{cloud_id}}) > 0;
  });
}

bool User::DeleteAppsTable() {
  return WithTable(db_path(), kAppsTable, false,
                   [](CppSQLite3DB& db) { return db.execDML("DELETE FROM tb_yx_apps;") > 0; });
}

bool User::DeleteAppsByAppName(const std::vector<std::wstring>& names) {
  return WithTable(db_path(), kAppsTable, false, [&](CppSQLite3DB& db) {
    // One statement per name deletes what "appName IN(...)" deletes; an empty list stands for
    // the one empty name, as the list ("") would.
    std::vector<std::wstring> list = names.empty() ? std::vector<std::wstring>{L""} : names;
    int deleted = 0;
    for (const std::wstring& name : list) {
      deleted += db.execDML("DELETE FROM tb_yx_apps WHERE appName = ?;", {Utf8(name)});
    }
    return deleted > 0;
  });
}

std::int32_t User::GetCloudAppID(const std::wstring& app_name) {
  return WithTable(db_path(), kAppsTable, std::int32_t{0}, [&](CppSQLite3DB& db) {
    CppSQLite3Query q =
        db.execQuery("SELECT cloudID FROM tb_yx_apps WHERE appName = ?;", {Utf8(app_name)});
    std::int32_t id = q.eof() ? 0 : q.getIntField(0);
    q.finalize();
    return id;
  });
}
