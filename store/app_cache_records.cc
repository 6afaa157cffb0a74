// The application cache (tb_yx_app_cache): which server and port serve an application for
// the session's user. Each call has its own connection; any thread may call them.
#include "session/user.h"
#include "store/store_internal.h"

namespace {

using zelt::store::Utf8;
using zelt::store::WithTable;

constexpr const char* kAppCacheTable = "tb_yx_app_cache";

}  // namespace

bool User::UpdateAppCache(std::int64_t app_id, const std::wstring& app_name,
                          const std::wstring& group, const std::wstring& server_id,
                          int remote_port) {
  const std::string user = Utf8(GetUsername());
  return WithTable(db_path(), kAppCacheTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "INSERT OR IGNORE INTO tb_yx_app_cache(app_id, app_name, group_name, user_name, "
               "server_id, remote_port) VALUES(?, ?, ?, ?, ?, ?);",
               {app_id, Utf8(app_name), Utf8(group), user, Utf8(server_id), int64_t{remote_port}}) >
           0;
  });
}

std::wstring User::GetServerIDByApp(std::int64_t app_id, const std::wstring& app_name,
                                    const std::wstring& group) {
  if (app_name.empty() || group.empty()) return std::wstring();
  const std::string user = Utf8(GetUsername());
  return WithTable(db_path(), kAppCacheTable, std::wstring(), [&](CppSQLite3DB& db) {
    CppSQLite3Query row = db.execQuery(
        "SELECT server_id FROM tb_yx_app_cache WHERE group_name = ? AND app_name = ? AND "
        "user_name = ? AND app_id = ?;",
        {Utf8(group), Utf8(app_name), user, app_id});
    std::wstring server_id =
        row.eof() ? std::wstring() : zelt::store::Wide(row.getStringField("server_id"));
    row.finalize();
    return server_id;
  });
}

int User::GetServerRemotePortByApp(std::int64_t app_id, const std::wstring& app_name,
                                   const std::wstring& group) {
  if (app_name.empty() || group.empty()) return 0;
  const std::string user = Utf8(GetUsername());
  return WithTable(db_path(), kAppCacheTable, 0, [&](CppSQLite3DB& db) {
    CppSQLite3Query row = db.execQuery(
        "SELECT remote_port FROM tb_yx_app_cache WHERE group_name = ? AND app_name = ? AND "
        "user_name = ? AND app_id = ?;",
        {Utf8(group), Utf8(app_name), user, app_id});
    int port = row.eof() ? 0 : row.getIntField("remote_port");
    row.finalize();
    return port;
  });
}

bool User::RemoteAppCache(std::int64_t app_id, const std::wstring& app_name,
                          const std::wstring& group) {
  const std::string user = Utf8(GetUsername());
  return WithTable(db_path(), kAppCacheTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "DELETE FROM tb_yx_app_cache WHERE app_id = ? AND app_name = ? AND "
               "user_name = ? AND group_name = ?;",
               {app_id, Utf8(app_name), user, Utf8(group)}) > 0;
  });
}
