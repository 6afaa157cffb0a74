// The login history (tb_yx_login) of LoginModule, and User::UpdateLoginStatus. The table
// holds one row in practice: a save overwrites every row. Window thread only.
#include <algorithm>
#include <ctime>

#include "session/login_module.h"
#include "session/user.h"
#include "store/store_internal.h"

namespace {

using zelt::store::Utf8;
using zelt::store::WithTable;

constexpr const char* kLoginTable = "tb_yx_login";

bool MarkLogout(const std::string& db_path, const std::wstring& username) {
  const std::string user = Utf8(username);
  return WithTable(db_path, kLoginTable, false, [&](CppSQLite3DB& db) {
    CppSQLite3Query query =
        db.execQuery("SELECT auto_login FROM tb_yx_login WHERE username = ?;", {user});
    const bool auto_login = !query.eof() && query.getIntField("auto_login") == 1;
    query.finalize();
    if (!auto_login) return true;
    return db.execDML("UPDATE tb_yx_login SET logout = 1 WHERE username = ?;", {user}) > 0;
  });
}

}  // namespace

std::vector<LoginModule::History>* LoginModule::GetHistoriesFromDB() {
  try {
    CppSQLite3DB db;
    zelt::store::OpenDatabase(db, db_path());
    if (!db.tableExists(kLoginTable)) {
      db.execDML(
          "CREATE TABLE 'tb_yx_login' ('id'  INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
          "'groupname'  TEXT,'username'  TEXT,'pwd'  TEXT,'login_time'  INTEGER,"
          "'auto_login'  INTEGER DEFAULT 0,'remember_pwd'  INTEGER DEFAULT 0,"
          "'logout'  INTEGER DEFAULT 0);");
    } else {
      db.execDML("ALTER TABLE tb_yx_login ADD COLUMN 'logout' INTEGER DEFAULT 0");
    }
    CppSQLite3Query query = db.execQuery("SELECT * FROM tb_yx_login;");
    if (!query.eof()) {
      History history;
      if (query.getIntField("auto_login") != 0) {
        history.kind = 2;
      } else if (query.getIntField("remember_pwd") != 0) {
        history.kind = 1;
      }
      history.id = query.getIntField("id");
      history.group = zelt::store::Wide(query.getStringField("groupname"));
      history.username = zelt::store::Wide(query.getStringField("username"));
      history.pwd = zelt::store::Wide(query.getStringField("pwd"));
      history.login_time = query.getIntField("login_time");
      history.logout = query.getIntField("logout");
      // A second read refreshes the row it already holds instead of listing it twice.
      auto same = std::find_if(histories_->begin(), histories_->end(),
                               [&](const History& h) { return h.id == history.id; });
      if (same != histories_->end()) {
        *same = std::move(history);
      } else {
        histories_->push_back(std::move(history));
      }
    }
    query.finalize();
    db.close();
  } catch (const CppSQLite3Exception& e) {
    zelt::store::DebugOutput(e.errorMessage());
  }
  return histories_.get();
}

bool LoginModule::SaveLoginInfo(const std::wstring& group, const std::wstring& username,
                                const std::wstring& pwd, bool remember_pwd, bool auto_login) {
  return WithTable(db_path(), nullptr, false, [&](CppSQLite3DB& db) {
    const bool has_row = db.execScalar("SELECT COUNT(*) FROM tb_yx_login;") > 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t a = auto_login ? 1 : 0, r = remember_pwd ? 1 : 0;
    const char* sql =
        has_row ? "UPDATE tb_yx_login SET groupname = ?, username = ?, pwd = ?, auto_login = ?, "
                  "remember_pwd = ?, login_time = ?, logout = 0;"
                : "INSERT INTO tb_yx_login(groupname, username, pwd, auto_login, remember_pwd, "
                  "login_time, logout) VALUES(?, ?, ?, ?, ?, ?, 0);";
    return db.execDML(sql, {Utf8(group), Utf8(username), Utf8(pwd), a, r, now}) > 0;
  });
}

bool LoginModule::UpdateLoginFlag(int kind, int value) {
  const char* sql = nullptr;
  if (kind == 0) {
    sql = "UPDATE tb_yx_login SET remember_pwd = ?;";
  } else if (kind == 1) {
    // Logging in automatically needs the password, so it switches remembering on too.
    sql = value == 1 ? "UPDATE tb_yx_login SET remember_pwd = 1, auto_login = ?;"
                     : "UPDATE tb_yx_login SET auto_login = ?;";
  }
  return WithTable(db_path(), kLoginTable, false,
                   [&](CppSQLite3DB& db) { return sql && db.execDML(sql, {int64_t{value}}) > 0; });
}

bool LoginModule::UpdateLoginStatus(const std::wstring& username) {
  return MarkLogout(db_path(), username);
}

bool User::UpdateLoginStatus(const std::wstring& username) {
  return MarkLogout(db_path(), username);
}

bool LoginModule::DeleteHistory(const wchar_t* username) {
  if (!username) return false;
  const std::wstring name = username;
  auto entry = std::find_if(histories_->begin(), histories_->end(),
                            [&](const History& h) { return h.username == name; });
  if (entry == histories_->end()) return false;
  try {
    CppSQLite3DB db;
    zelt::store::OpenDatabase(db, db_path());
    if (db.tableExists(kLoginTable) &&
        db.execDML("DELETE FROM tb_yx_login WHERE username = ?;", {Utf8(name)}) > 0) {
      histories_->erase(entry);
    }
    db.close();
  } catch (const CppSQLite3Exception& e) {
    zelt::store::DebugOutput(e.errorMessage());
    return false;
  }
  return true;
}
