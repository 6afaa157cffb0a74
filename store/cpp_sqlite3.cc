#include "store/cpp_sqlite3.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/text.h"
#include "platform/codepage.h"
#include "store/store_config.h"

namespace {

namespace fs = std::filesystem;

// The wxSQLite3 AES-128 page format: SQLite3 Multiple Ciphers' aes128cbc in legacy mode,
// where page 1 is encrypted whole, header included.
constexpr const char* kCipherName = "aes128cbc";

// The scheme is chosen per connection, so nothing depends on global defaults. The settings
// are spent by the next key or rekey call, so each of them chooses again.
bool ChooseCipher(sqlite3* db) {
  int cipher = sqlite3mc_cipher_index(kCipherName);
  return cipher > 0 && sqlite3mc_config(db, "cipher", cipher) == cipher &&
         sqlite3mc_config_cipher(db, kCipherName, "legacy", 1) == 1;
}

[[noreturn]] void Raise(int code, const std::string& message) {
  // Newer SQLite says "file is not a database"; the text our logs and users know is older.
  if (code == SQLITE_NOTADB)
    throw CppSQLite3Exception(code, "file is encrypted or is not a database");
  throw CppSQLite3Exception(code, message);
}

[[noreturn]] void RaiseFromDB(sqlite3* db, int rc) {
  Raise(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

int64_t ParseDecimal(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long value = std::strtoll(text, nullptr, 10);
  return errno == ERANGE ? 0 : value;
}

// The database holds secrets: the file is for its owner only, and so is a folder we make it in.
void RestrictToOwner(const std::string& path, bool created) {
  std::error_code ec;
  const auto file_perms = fs::perms::owner_read | fs::perms::owner_write;
  auto status = fs::status(path, ec);
  if (!ec && fs::is_regular_file(status) && (status.permissions() & ~file_perms) != fs::perms::none)
    fs::permissions(path, file_perms, fs::perm_options::replace, ec);
  if (created) {
    fs::path folder = fs::path(path).parent_path();
    if (!folder.empty())
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
}

}  // namespace

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int error_code, const std::string& message)
    : code_(error_code) {
  message_ = std::string(errorCodeAsString(error_code)) + "[" + std::to_string(error_code) +
             "]: " + (message.empty() ? "No error message" : message);
}

const char* CppSQLite3Exception::errorCodeAsString(int error_code) {
  switch (error_code) {
    case SQLITE_OK:
      return "SQLITE_OK";
    case SQLITE_ERROR:
      return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
      return "SQLITE_INTERNAL";
    case SQLITE_PERM:
      return "SQLITE_PERM";
    case SQLITE_ABORT:
      return "SQLITE_ABORT";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    case SQLITE_LOCKED:
      return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
      return "SQLITE_NOMEM";
    case SQLITE_READONLY:
      return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
      return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
      return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
      return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
      return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
      return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
      return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
      return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY:
      return "SQLITE_EMPTY";
    case SQLITE_SCHEMA:
      return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
      return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
      return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
      return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
      return "SQLITE_MISUSE";
    case SQLITE_NOLFS:
      return "SQLITE_NOLFS";
    case SQLITE_AUTH:
      return "SQLITE_AUTH";
    case SQLITE_FORMAT:
      return "SQLITE_FORMAT";
    case SQLITE_RANGE:
      return "SQLITE_RANGE";
    case SQLITE_NOTADB:
      return "SQLITE_NOTADB";
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof)
    : db_(db), vm_(vm), eof_(eof), cols_(sqlite3_column_count(vm)) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      vm_(std::exchange(other.vm_, nullptr)),
      eof_(std::exchange(other.eof_, true)),
      cols_(std::exchange(other.cols_, 0)) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    if (vm_) sqlite3_finalize(vm_);
    db_ = other.db_;
    vm_ = std::exchange(other.vm_, nullptr);
    eof_ = std::exchange(other.eof_, true);
    cols_ = std::exchange(other.cols_, 0);
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  if (vm_) sqlite3_finalize(vm_);
}

void CppSQLite3Query::raiseNoVM() { Raise(CPPSQLITE_ERROR, "Null Virtual Machine pointer"); }

void CppSQLite3Query::raiseBadIndex() { Raise(CPPSQLITE_ERROR, "Invalid field index requested"); }

int CppSQLite3Query::numFields() const {
  checkVM();
  return cols_;
}

int CppSQLite3Query::fieldIndex(const char* field) const {
  checkVM();
  if (field) {
    for (int col = 0; col < cols_; ++col) {
      const char* name = sqlite3_column_name(vm_, col);
      if (name && std::strcmp(name, field) == 0) return col;
    }
  }
  Raise(CPPSQLITE_ERROR, "Invalid field name requested");
}

const char* CppSQLite3Query::fieldName(int col) const {
  checkField(col);
  return sqlite3_column_name(vm_, col);
}

// One call into SQLite per value read: the value itself, whose type, text and length are then
// read from it. Outside of the SQLite library such a value is not locked, which is sound here:
// a connection and its statements belong to one thread (see the header).
sqlite3_value* CppSQLite3Query::fieldValue(int col) const {
  checkField(col);
  return eof_ ? nullptr : sqlite3_column_value(vm_, col);
}

const char* CppSQLite3Query::fieldText(int col, size_t* size) const {
  sqlite3_value* value = fieldValue(col);
  // NULL gives a null pointer; so would running out of memory, which then reads as NULL.
  const char* text = value ? reinterpret_cast<const char*>(sqlite3_value_text(value)) : nullptr;
  *size = text ? static_cast<size_t>(sqlite3_value_bytes(value)) : 0;
  return text;
}

bool CppSQLite3Query::fieldIsNull(int col) const {
  sqlite3_value* value = fieldValue(col);
  return !value || sqlite3_value_type(value) == SQLITE_NULL;
}

std::string CppSQLite3Query::getStringField(int col, const char* null_value) const {
  size_t size = 0;
  const char* text = fieldText(col, &size);
  if (!text) return null_value ? null_value : "";
  return std::string(text, size);
}

std::string_view CppSQLite3Query::getTextView(int col) const {
  size_t size = 0;
  const char* text = fieldText(col, &size);
  return text ? std::string_view(text, size) : std::string_view();
}

std::wstring CppSQLite3Query::getWideField(int col) const {
  std::wstring out;
  getWideField(col, out);
  return out;
}

void CppSQLite3Query::getWideField(int col, std::wstring& out) const {
  size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(fieldText(col, &size));
  // Plain ASCII without NUL, the usual case, widens byte by byte; both loops vectorise.
  bool outside = false;  // a NUL or a byte of 0x80 and above
  for (size_t i = 0; i < size; ++i) outside |= static_cast<unsigned char>(bytes[i] - 1) >= 0x7f;
  if (!outside) {
    // Sized first: assigning the bytes as a range would build a temporary wide string.
    out.resize(size);
    wchar_t* to = out.data();
    for (size_t i = 0; i < size; ++i) to[i] = bytes[i];
    return;
  }
  // Otherwise the text ends at its first NUL, as for utf82unicode, and the shared decoder reads
  // it, so invalid bytes read as everywhere else.
  out = zelt::platform::Utf8ToWide(reinterpret_cast<const char*>(bytes));
}

int CppSQLite3Query::getIntField(int col, int null_value) const {
  int64_t value = getInt64Field(col, null_value);
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

int64_t CppSQLite3Query::getInt64Field(int col, int64_t null_value) const {
  sqlite3_value* value = fieldValue(col);
  switch (value ? sqlite3_value_type(value) : SQLITE_NULL) {
    case SQLITE_NULL:
      return null_value;
    case SQLITE_INTEGER:
      return sqlite3_value_int64(value);
    default:
      return ParseDecimal(reinterpret_cast<const char*>(sqlite3_value_text(value)));
  }
}

bool CppSQLite3Query::eof() const {
  checkVM();
  return eof_;
}

void CppSQLite3Query::nextRow() {
  checkVM();
  int rc = sqlite3_step(vm_);
  if (rc == SQLITE_DONE) {
    eof_ = true;
  } else if (rc != SQLITE_ROW) {
    sqlite3_finalize(std::exchange(vm_, nullptr));
    eof_ = true;
    RaiseFromDB(db_, rc);
  }
}

void CppSQLite3Query::finalize() {
  if (vm_) {
    int rc = sqlite3_finalize(std::exchange(vm_, nullptr));
    eof_ = true;
    if (rc != SQLITE_OK) RaiseFromDB(db_, rc);
  }
}

// ---- CppSQLite3Statement ----

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm) : db_(db), vm_(vm) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), vm_(std::exchange(other.vm_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    if (vm_) sqlite3_finalize(vm_);
    db_ = other.db_;
    vm_ = std::exchange(other.vm_, nullptr);
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  if (vm_) sqlite3_finalize(vm_);
}

void CppSQLite3Statement::checkVM() const {
  if (!vm_) Raise(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Statement::raiseIfError(int rc) const {
  if (rc != SQLITE_OK) RaiseFromDB(db_, rc);
}

void CppSQLite3Statement::bind(int param, const std::string& utf8) {
  checkVM();
  raiseIfError(
      sqlite3_bind_text(vm_, param, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

void CppSQLite3Statement::bind(int param, int64_t value) {
  checkVM();
  raiseIfError(sqlite3_bind_int64(vm_, param, value));
}

void CppSQLite3Statement::bindNull(int param) {
  checkVM();
  raiseIfError(sqlite3_bind_null(vm_, param));
}

void CppSQLite3Statement::bind(int param, const SqlValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) {
    bind(param, *number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    bind(param, *text);
  } else {
    bindNull(param);
  }
}

int CppSQLite3Statement::execDML() {
  checkVM();
  int rc;
  while ((rc = sqlite3_step(vm_)) == SQLITE_ROW) {
  }
  if ((rc & 0xff) == SQLITE_CONSTRAINT) {
    // A duplicate key is an expected outcome of a data statement, not a failure.
    sqlite3_reset(vm_);
    return -1;
  }
  if (rc != SQLITE_DONE) {
    // Keep the error text before reset() replaces it.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(vm_);
    Raise(rc, message);
  }
  int changes = sqlite3_changes(db_);
  sqlite3_reset(vm_);
  return changes;
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
  checkVM();
  int rc = sqlite3_step(vm_);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW)
    return CppSQLite3Query(db_, std::exchange(vm_, nullptr), rc == SQLITE_DONE);
  std::string message = sqlite3_errmsg(db_);
  sqlite3_finalize(std::exchange(vm_, nullptr));
  Raise(rc, message);
}

void CppSQLite3Statement::reset() {
  checkVM();
  sqlite3_reset(vm_);
  sqlite3_clear_bindings(vm_);
}

void CppSQLite3Statement::finalize() {
  if (vm_) raiseIfError(sqlite3_finalize(std::exchange(vm_, nullptr)));
}

// ---- CppSQLite3DB ----

CppSQLite3DB::CppSQLite3DB() : busy_timeout_ms_(zelt::store::BusyTimeoutMillis()) {}

CppSQLite3DB::~CppSQLite3DB() {
  try {
    close();
  } catch (const CppSQLite3Exception&) {
    // Statements still open: sqlite3_close refused; close what we can.
    sqlite3_close_v2(std::exchange(db_, nullptr));
  }
}

void CppSQLite3DB::checkDB() const {
  if (!db_) Raise(CPPSQLITE_ERROR, "Database not open");
}

namespace {
// Paths arrive in the ANSI code page; SQLite wants UTF-8.
std::string Utf8Path(const char* path) { return unicode2utf8(s2ws(path ? path : "")); }
}  // namespace

// open(path) with the file's own key is defined by store/database_key.cc, which sits above.

void CppSQLite3DB::open(const char* path, const std::string& key) { openUtf8(Utf8Path(path), key); }

void CppSQLite3DB::openUtf8(const std::string& file, const std::string& key) {
  if (db_) close();
  std::error_code ec;
  const bool existed = fs::exists(file, ec);
  // A connection belongs to one thread (see the header), so SQLite need not lock on every call.
  int rc =
      sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(std::exchange(db_, nullptr));
    Raise(rc, message);
  }
  if (!key.empty()) {
    if (!ChooseCipher(db_)) {
      sqlite3_close(std::exchange(db_, nullptr));
      Raise(CPPSQLITE_ERROR, "Cipher aes128cbc (legacy) not available");
    }
    rc = sqlite3_key_v2(db_, "main", key.data(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_close(std::exchange(db_, nullptr));
      Raise(rc, message);
    }
  }
  setBusyTimeout(busy_timeout_ms_);
  RestrictToOwner(file, !existed);
}

void CppSQLite3DB::rekey(const std::string& key) {
  checkDB();
  if (!ChooseCipher(db_)) Raise(CPPSQLITE_ERROR, "Cipher aes128cbc (legacy) not available");
  int rc = sqlite3_rekey_v2(db_, "main", key.data(), static_cast<int>(key.size()));
  if (rc != SQLITE_OK) RaiseFromDB(db_, rc);
}

void CppSQLite3DB::close() {
  if (!db_) return;
  if (sqlite3_close(db_) != SQLITE_OK) Raise(CPPSQLITE_ERROR, "Unable to close database");
  db_ = nullptr;
}

void CppSQLite3DB::setBusyTimeout(int millis) {
  busy_timeout_ms_ = millis;
  if (db_) sqlite3_busy_timeout(db_, millis);
}

sqlite3_stmt* CppSQLite3DB::compile(const char* sql) {
  checkDB();
  sqlite3_stmt* vm = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &vm, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_finalize(vm);
    Raise(rc, message);
  }
  if (!vm) Raise(CPPSQLITE_ERROR, "Null Virtual Machine pointer");  // empty statement text
  return vm;
}

int CppSQLite3DB::execDML(const char* sql) {
  checkDB();
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? sqlite3_changes(db_) : -1;
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql) {
  CppSQLite3Statement statement(db_, compile(sql));
  return statement.execQuery();
}

int CppSQLite3DB::execScalar(const char* sql) {
  CppSQLite3Query query = execQuery(sql);
  if (query.eof() || query.numFields() < 1) Raise(CPPSQLITE_ERROR, "Invalid scalar query");
  return query.getIntField(0, 0);
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* sql) {
  return CppSQLite3Statement(db_, compile(sql));
}

namespace {
void BindAll(CppSQLite3Statement& statement, std::initializer_list<SqlValue> params) {
  int index = 1;
  for (const SqlValue& value : params) statement.bind(index++, value);
}
}  // namespace

int CppSQLite3DB::execDML(const char* sql, std::initializer_list<SqlValue> params) {
  CppSQLite3Statement statement = compileStatement(sql);
  BindAll(statement, params);
  return statement.execDML();
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql, std::initializer_list<SqlValue> params) {
  CppSQLite3Statement statement = compileStatement(sql);
  BindAll(statement, params);
  return statement.execQuery();
}

int CppSQLite3DB::execScalar(const char* sql, std::initializer_list<SqlValue> params) {
  CppSQLite3Query query = execQuery(sql, params);
  if (query.eof() || query.numFields() < 1) Raise(CPPSQLITE_ERROR, "Invalid scalar query");
  return query.getIntField(0, 0);
}

bool CppSQLite3DB::tableExists(const char* table) {
  return execScalar("select count(*) from sqlite_master where type='table' and name=?;",
                    {std::string(table)}) > 0;
}

int64_t CppSQLite3DB::lastRowId() const {
  checkDB();
  return sqlite3_last_insert_rowid(db_);
}
