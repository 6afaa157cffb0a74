// Shared fixture of the store tests: a fresh "ZELT-RDS" folder and database for every case,
// and direct reads of the database through the same open as the program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/paths.h"
#include "session/user.h"
#include "store/cpp_sqlite3.h"

namespace zelt::test {

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = zelt::platform::AppDataDir() + "/ZELT-RDS";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  const std::string& DbPath() const { return user_.db_path(); }

  // One integer from the database.
  int Scalar(const std::string& sql) {
    CppSQLite3DB db;
    db.open(DbPath().c_str());
    return db.execScalar(sql.c_str());
  }

  std::string Text(const std::string& sql) {
    CppSQLite3DB db;
    db.open(DbPath().c_str());
    CppSQLite3Query q = db.execQuery(sql.c_str());
    return q.eof() ? "<no row>" : q.getStringField(0, "<null>");
  }

  std::set<std::string> Names(const char* type) {
    CppSQLite3DB db;
    db.open(DbPath().c_str());
    std::set<std::string> names;
    CppSQLite3Query q = db.execQuery((std::string("SELECT name FROM sqlite_master WHERE type='") +
                                      type + "' AND name NOT LIKE 'sqlite_%';")
                                         .c_str());
    for (; !q.eof(); q.nextRow()) names.insert(q.getStringField(0));
    return names;
  }

  void LogIn(const std::wstring& group, const std::wstring& user) {
    user_.SetGroup(group);
    user_.SetUsername(user);
  }

  std::string folder_;
  User user_;
};

}  // namespace zelt::test
