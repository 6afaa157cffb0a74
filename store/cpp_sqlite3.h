// Thin C++ access layer over SQLite3 Multiple Ciphers: a connection (CppSQLite3DB), a row
// cursor (CppSQLite3Query), a prepared statement with bound parameters (CppSQLite3Statement)
// and the layer's exception. Objects are not shared between threads; every record operation
// builds its own connection, and the layer's exception never leaves the library.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

// Error code of failures of the layer itself (not SQLite's).
constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception : public std::exception {
 public:
  // The text is "<symbolic code>[<code>]: <message>".
  CppSQLite3Exception(int error_code, const std::string& message);

  int errorCode() const { return code_; }
  const char* errorMessage() const { return message_.c_str(); }
  const char* what() const noexcept override { return message_.c_str(); }

  // "SQLITE_ERROR", "SQLITE_BUSY", ..., "CPPSQLITE_ERROR", else "UNKNOWN_ERROR".
  static const char* errorCodeAsString(int error_code);

 private:
  int code_;
  std::string message_;
};

// A forward-only cursor positioned on a row (or at the end). Owns its statement.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  ~CppSQLite3Query();

  int numFields() const;
  // Exact, case-sensitive column name; raises "Invalid field name requested".
  int fieldIndex(const char* field) const;
  const char* fieldName(int col) const;
  bool fieldIsNull(int col) const;
  bool fieldIsNull(const char* field) const { return fieldIsNull(fieldIndex(field)); }

  // NULL reads as `null_value`; text is the column's UTF-8.
  std::string getStringField(int col, const char* null_value = "") const;
  // The column's UTF-8 converted to wide text in one pass, up to a NUL: the same text as
  // utf82unicode(getStringField(col)). NULL reads as empty.
  std::wstring getWideField(int col) const;
  // The same into `out`, whose storage is reused when it is large enough.
  void getWideField(int col, std::wstring& out) const;
  // The column's UTF-8 without a copy, valid until the next row; NULL reads as empty.
  std::string_view getTextView(int col) const;
  std::string getStringField(const char* field, const char* null_value = "") const {
    return getStringField(fieldIndex(field), null_value);
  }
  // Numbers are read as text and converted in decimal (a leading number, else 0); a column
  // that holds an integer is read as one, which gives the same value without the text.
  int getIntField(int col, int null_value = 0) const;
  int getIntField(const char* field, int null_value = 0) const {
    return getIntField(fieldIndex(field), null_value);
  }
  int64_t getInt64Field(int col, int64_t null_value = 0) const;
  int64_t getInt64Field(const char* field, int64_t null_value = 0) const {
    return getInt64Field(fieldIndex(field), null_value);
  }

  bool eof() const;
  void nextRow();
  void finalize();

 private:
  // Inline: every value read passes here.
  void checkVM() const {
    if (!vm_) raiseNoVM();
  }
  void checkField(int col) const {
    checkVM();
    if (col < 0 || col >= cols_) raiseBadIndex();
  }
  [[noreturn]] static void raiseNoVM();
  [[noreturn]] static void raiseBadIndex();
  sqlite3_value* fieldValue(int col) const;            // null at the end
  const char* fieldText(int col, size_t* size) const;  // null for NULL

  sqlite3* db_ = nullptr;
  sqlite3_stmt* vm_ = nullptr;
  bool eof_ = true;
  int cols_ = 0;
};

// One value for a ? parameter.
using SqlValue = std::variant<std::monostate, int64_t, std::string>;

// A prepared statement with ? parameters. Values are bound, never written into the SQL text.
class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm);
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
  ~CppSQLite3Statement();

  // Parameters are numbered from 1.
  void bind(int param, const std::string& utf8);
  void bind(int param, const char* utf8) { bind(param, std::string(utf8)); }
  void bind(int param, int value) { bind(param, static_cast<int64_t>(value)); }
  void bind(int param, int64_t value);
  void bindNull(int param);
  void bind(int param, const SqlValue& value);

  // Runs the statement to its end; returns the number of changed rows, or -1 when a
  // constraint (a unique index) refused it. Raises on any other error.
  int execDML();
  // Steps once; the query takes over the statement, which is then spent.
  CppSQLite3Query execQuery();
  void reset();
  void finalize();

 private:
  void checkVM() const;
  void raiseIfError(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* vm_ = nullptr;
};

// One connection. Construction opens nothing; open() sets the key right after opening.
class CppSQLite3DB {
 public:
  CppSQLite3DB();
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  ~CppSQLite3DB();

  // `path` is in the ANSI code page. Opens read-write (creating the file owner-only) with the
  // database's own key, kept sealed beside it (see store/database_key.h), and checks that the
  // file reads. An old file under the shared key of the settings is re-keyed first; a file
  // that cannot be read with any key it may have is moved aside and a new one started. Every
  // user of the database opens it here. Raises on failure.
  void open(const char* path);
  // Opens with an explicit key (empty: no key, a plain SQLite file); nothing is read yet.
  void open(const char* path, const std::string& key);
  // The same with a UTF-8 path.
  void openUtf8(const std::string& file, const std::string& key);
  // Re-encrypts every page under `key` in one transaction (not in WAL mode). Raises on failure.
  void rekey(const std::string& key);
  // Raises "Unable to close database" when statements are still open.
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // Fixed statement text: one or more statements; changed rows, or -1 on any SQL error.
  int execDML(const char* sql);
  // First column of the first row as an integer; raises "Invalid scalar query" without a row.
  int execScalar(const char* sql);
  CppSQLite3Query execQuery(const char* sql);

  // The same with ? parameters bound in order. execDML gives -1 for a constraint violation
  // and raises on any other error.
  int execDML(const char* sql, std::initializer_list<SqlValue> params);
  int execScalar(const char* sql, std::initializer_list<SqlValue> params);
  CppSQLite3Query execQuery(const char* sql, std::initializer_list<SqlValue> params);
  CppSQLite3Statement compileStatement(const char* sql);

  bool tableExists(const char* table);
  int64_t lastRowId() const;
  void setBusyTimeout(int millis);

 private:
  void checkDB() const;
  sqlite3_stmt* compile(const char* sql);

  sqlite3* db_ = nullptr;
  int busy_timeout_ms_;
};
