// The own key of each database file, behind every open of the access layer. A new database gets
// a random 256-bit key, sealed with the platform's data protection (this user, this machine) in
// "<file>.key" beside it. An old database under the shared key of the settings (DatabaseKey) is
// re-keyed in place; the new key is sealed in "<file>.key-new" first and only renamed to
// "<file>.key" once the re-keying has committed, so after a crash the file opens with the old
// key (the rollback journal, written under it, is played back) or with the new one. A database
// that opens with no key it may have (copied from another machine or user, damaged) is renamed
// aside with its key and journal files and a new one started, with a log line.
// The files keep SQLite's rollback journal with full sync, not a write-ahead log: with one
// connection per operation each open would be the first (rebuilding the log's shared index) and
// each close the last (checkpointing), and a connection trying a key that is not the file's
// would rebuild that shared index from frames it cannot read, hiding commits from the others.
// Any thread may call this; threads of one process take turns on the slow path, and every step
// of it can be repeated, so another process opening the same file at the same time is safe.
#pragma once

#include <string>

class CppSQLite3DB;

namespace zelt::store {

// Opens `file` (UTF-8) on `db` ready for statements. Raises CppSQLite3Exception.
void OpenWithOwnKey(CppSQLite3DB& db, const std::string& file);

std::string KeyFileOf(const std::string& file);
std::string PendingKeyFileOf(const std::string& file);

}  // namespace zelt::store
