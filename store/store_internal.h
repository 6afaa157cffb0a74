// What every record operation shares: a fresh connection per call, the table check, and
// turning the layer's exception into a debugger line plus the operation's default result.
// Internal to store/; any thread may call it (nothing is shared between calls).
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "common/text.h"
#include "store/cpp_sqlite3.h"
#include "store/store_config.h"

namespace zelt::store {

// Opens `path` with its own key and the busy time-out; raises CppSQLite3Exception.
inline void OpenDatabase(CppSQLite3DB& db, const std::string& path) { db.open(path.c_str()); }

// Opens the database, checks that `table` exists (else `fallback`), runs `body(db)` and
// closes. Any failure writes one line to the debugger output and gives `fallback`.
template <typename T, typename Body>
T WithTable(const std::string& path, const char* table, T fallback, Body&& body) {
  try {
    CppSQLite3DB db;
    OpenDatabase(db, path);
    if (table && !db.tableExists(table)) return fallback;
    T result = std::forward<Body>(body)(db);
    db.close();
    return result;
  } catch (const CppSQLite3Exception& e) {
    DebugOutput(e.errorMessage());
  } catch (const std::exception& e) {
    DebugOutput(e.what());
  }
  return fallback;
}

inline std::string Utf8(const std::wstring& text) { return unicode2utf8(text); }
inline std::wstring Wide(const std::string& utf8) { return utf82unicode(utf8); }

}  // namespace zelt::store
