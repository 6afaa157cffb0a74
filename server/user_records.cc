// The accounts this system made, one row per name in tb_yx_users. Values are bound as
// parameters, so a name with quotes stays a name.
#include <ctime>

#include "session/user.h"
#include "store/store_internal.h"

namespace {
constexpr const char* kUsersTable = "tb_yx_users";
}  // namespace

bool User::CreateUser(const std::wstring& name) {
  const std::string utf8 = zelt::store::Utf8(name);
  return zelt::store::WithTable(db_path(), kUsersTable, false, [&](CppSQLite3DB& db) {
    if (db.execScalar("SELECT COUNT(*) FROM tb_yx_users WHERE name = ?;", {utf8}) != 0)
      return false;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return db.execDML("INSERT INTO tb_yx_users(name, created_time) VALUES(?, ?);", {utf8, now}) > 0;
  });
}

bool User::DeleteUser(const std::wstring& name) {
  const std::string utf8 = zelt::store::Utf8(name);
  return zelt::store::WithTable(db_path(), kUsersTable, false, [&](CppSQLite3DB& db) {
    return db.execDML("DELETE FROM tb_yx_users WHERE name = ?;", {utf8}) > 0;
  });
}

std::vector<std::wstring> User::GetUsersFromDB() {
  // Filled as rows arrive, so a failure part-way keeps the names read so far.
  std::vector<std::wstring> names;
  zelt::store::WithTable(db_path(), kUsersTable, false, [&](CppSQLite3DB& db) {
    CppSQLite3Query q = db.execQuery("SELECT name FROM tb_yx_users;");
    while (!q.eof()) {
      names.push_back(zelt::store::Wide(q.getStringField("name")));
      q.nextRow();
    }
    q.finalize();
    return true;
  });
  return names;
}
