// The database access layer: encryption on disk, error texts, binding and busy time-out.
#include "store/cpp_sqlite3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/text.h"
#include "store/store_config.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kNotADb = 26;  // SQLITE_NOTADB
constexpr int kBusy = 5;     // SQLITE_BUSY
const char kKey[] = "qvro_5820413";

class CppSQLite3Test : public testing::Test {
 protected:
  std::string path_ = zelt::test::MakeTempDir("db") + "/test.db";
};

void WriteOneRow(const std::string& path, const std::string& key) {
  CppSQLite3DB db;
  db.open(path.c_str(), key);
  ASSERT_EQ(db.execDML("CREATE TABLE t(a TEXT);"), 0);
  ASSERT_EQ(db.execDML("INSERT INTO t VALUES('hello');"), 1);
  db.close();
}

TEST_F(CppSQLite3Test, EncryptedFileNeedsItsKey) {
  WriteOneRow(path_, kKey);
  std::string head = zelt::test::ReadFile(path_).substr(0, 24);
  EXPECT_NE(head.substr(0, 16), std::string("SQLite format 3\0", 16));
  // Legacy mode encrypts page 1 whole: not even the fixed payload fractions (64, 32, 32) at
  // offset 21, which the newer scheme leaves readable, show through.
  EXPECT_NE(head.substr(21, 3), "\x40\x20\x20");

  struct {
    const char* key;
    int expected_code;  // 0: readable
  } cases[] = {{kKey, 0}, {"", kNotADb}, {"qvro_5820414", kNotADb}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    CppSQLite3DB db;
    db.open(path_.c_str(), c.key);  // opening is lazy: the first statement reads page 1
    try {
      EXPECT_EQ(db.execScalar("SELECT count(*) FROM t;"), 1);
      EXPECT_EQ(c.expected_code, 0);
    } catch (const CppSQLite3Exception& e) {
      EXPECT_EQ(e.errorCode(), c.expected_code);
      EXPECT_EQ(std::string(e.errorMessage()),
                "SQLITE_NOTADB[26]: file is encrypted or is not a database");
    }
  }
}

TEST_F(CppSQLite3Test, PlainFileIsRefusedWithTheKey) {
  WriteOneRow(path_, "");
  EXPECT_EQ(zelt::test::ReadFile(path_).substr(0, 15), "SQLite format 3");
  CppSQLite3DB db;
  db.open(path_.c_str(), kKey);
  try {
    db.execScalar("SELECT count(*) FROM t;");
    ADD_FAILURE() << "plain file read with a key";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), kNotADb);
  }
}

TEST_F(CppSQLite3Test, DefaultOpenUsesTheDatabasesOwnKey) {
  {
    CppSQLite3DB db;
    db.open(path_.c_str());
    db.execDML("CREATE TABLE t(a TEXT);");
  }
  CppSQLite3DB db;
  db.open(path_.c_str(), kKey);
  EXPECT_THROW(db.tableExists("t"), CppSQLite3Exception) << "opened with the shared key";
  db.open(path_.c_str());
  EXPECT_TRUE(db.tableExists("t"));
  EXPECT_FALSE(db.tableExists("u"));
}

TEST_F(CppSQLite3Test, FileIsOwnerOnly) {
  WriteOneRow(path_, kKey);
  namespace fs = std::filesystem;
  auto perms = fs::status(path_).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  auto folder = fs::status(fs::path(path_).parent_path()).permissions();
  EXPECT_EQ(folder & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(CppSQLite3Test, LayerErrorsCarryTheirTexts) {
  CppSQLite3DB db;
  struct {
    const char* what;
    std::function<void()> run;
    std::string text;
  } cases[] = {
      {"not open", [&] { db.execScalar("SELECT 1;"); }, "CPPSQLITE_ERROR[1000]: Database not open"},
      {"no row",
       [&] {
         db.open(path_.c_str(), kKey);
         db.execScalar("SELECT 1 WHERE 0;");
       },
       "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
      {"field name", [&] { db.execQuery("SELECT 1 AS a;").getStringField("A"); },
       "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
      {"field index", [&] { db.execQuery("SELECT 1 AS a;").getStringField(1); },
       "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
      {"null vm", [&] { CppSQLite3Query().eof(); },
       "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
      {"syntax", [&] { db.execQuery("SELEC 1;"); },
       "SQLITE_ERROR[1]: near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (const CppSQLite3Exception& e) {
      EXPECT_EQ(std::string(e.errorMessage()), c.text);
    }
  }
  EXPECT_EQ(db.execDML("INSERT INTO missing VALUES(1);"), -1);  // error text dropped
}

TEST_F(CppSQLite3Test, QueryReadsFieldsByNameAndNullAsDefault) {
  CppSQLite3DB db;
  db.open(path_.c_str(), kKey);
  db.execDML("CREATE TABLE t(id INTEGER, name TEXT, big INTEGER);");
  db.execDML("INSERT INTO t VALUES(1, 'x', 9000000000), (2, NULL, NULL);");
  EXPECT_EQ(db.execScalar("SELECT big FROM t WHERE id = 2;"), 0);
  CppSQLite3Query q = db.execQuery("SELECT * FROM t ORDER BY id;");
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.getIntField("id"), 1);
  EXPECT_EQ(q.getStringField("name"), "x");
  EXPECT_EQ(q.getInt64Field("big"), 9000000000LL);
  q.nextRow();
  ASSERT_FALSE(q.eof());
  EXPECT_TRUE(q.fieldIsNull("name"));
  EXPECT_EQ(q.getStringField("name"), "");
  EXPECT_EQ(q.getInt64Field("big"), 0);
  q.nextRow();
  EXPECT_TRUE(q.eof());
  q.finalize();
}

// Wide reads give what converting the UTF-8 gives, also into a string that held a longer text.
TEST_F(CppSQLite3Test, WideFieldMatchesTheConvertedText) {
  CppSQLite3DB db;
  db.open(path_.c_str(), kKey);
  db.execDML("CREATE TABLE t(id INTEGER, v);");
  db.execDML(
      "INSERT INTO t VALUES(1, 'plain'), (2, '名字 é'), (3, ''), (4, NULL), (5, 42), "
      "(6, CAST(x'610062' AS TEXT)), (7, CAST(x'61ff62' AS TEXT));");
  CppSQLite3Query q = db.execQuery("SELECT v FROM t ORDER BY id;");
  std::wstring reused = L"a text longer than any of the values";
  for (; !q.eof(); q.nextRow()) {
    const std::wstring expected = utf82unicode(q.getStringField(0));
    SCOPED_TRACE(q.getStringField(0));
    EXPECT_EQ(q.getWideField(0), expected);
    q.getWideField(0, reused);
    EXPECT_EQ(reused, expected);
  }
}

TEST_F(CppSQLite3Test, BoundValuesAreStoredVerbatim) {
  CppSQLite3DB db;
  db.open(path_.c_str(), kKey);
  db.execDML("CREATE TABLE t(name TEXT, n INTEGER);");
  const std::string values[] = {"a\"b", "it's",    "back\\slash",          "100%",
                                "%s%n", "名字\"'", "'); DROP TABLE t; --", ""};
  for (const auto& v : values)
    EXPECT_EQ(db.execDML("INSERT INTO t(name, n) VALUES(?, ?);", {v, int64_t{7}}), 1);
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    CppSQLite3Query q = db.execQuery("SELECT name, n FROM t WHERE name = ?;", {v});
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.getStringField("name"), v);
    EXPECT_EQ(q.getIntField("n"), 7);
  }
  EXPECT_EQ(db.execScalar("SELECT count(*) FROM t;"), 8);
}

TEST_F(CppSQLite3Test, LockedDatabaseFailsAfterTheTimeout) {
  CppSQLite3DB holder;
  holder.open(path_.c_str(), kKey);
  holder.execDML("CREATE TABLE t(a);");
  ASSERT_EQ(holder.execDML("BEGIN EXCLUSIVE;"), 0);
  zelt::store::SetBusyTimeoutForTesting(100);
  CppSQLite3DB db;
  zelt::store::SetBusyTimeoutForTesting(60000);
  db.open(path_.c_str(), kKey);
  try {
    db.execScalar("SELECT count(*) FROM t;");
    ADD_FAILURE() << "read through an exclusive lock";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), kBusy);
  }
  EXPECT_EQ(db.execDML("INSERT INTO t VALUES(1);"), -1);
  holder.execDML("COMMIT;");
  EXPECT_EQ(db.execDML("INSERT INTO t VALUES(1);"), 1);
}

TEST_F(CppSQLite3Test, MissingFolderFailsToOpen) {
  CppSQLite3DB db;
  std::string path = zelt::test::TempRoot() + "/no/such/folder/x.db";
  try {
    db.open(path.c_str(), kKey);
    ADD_FAILURE() << "opened in a missing folder";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), 14);  // SQLITE_CANTOPEN
  }
  EXPECT_FALSE(db.isOpen());
}

}  // namespace
