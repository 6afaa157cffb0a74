#include "store/database_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/log.h"
#include "common/text.h"
#include "platform/data_protection.h"
#include "platform/system_info.h"
#include "store/cpp_sqlite3.h"
#include "store/store_config.h"

namespace zelt::store {
namespace {

namespace fs = std::filesystem;

constexpr size_t kKeySize = 32;
constexpr wchar_t kKeyDescription[] = L"ZELT-RDS database key";

// Threads of this process take the slow path one at a time; other processes are safe because
// every step of it can be repeated (see the header).
std::mutex g_settle_mutex;

// A key wiped when it goes out of scope.
struct Key {
  std::string bytes;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string FolderOf(const std::string& file) {
  std::string folder = fs::path(file).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string NameOf(const std::string& file) { return fs::path(file).filename().string(); }

void Log(const std::string& text) {
  const std::string line = std::to_string(std::time(nullptr)) + ": === database === " + text;
  DebugOutput(line);
  CreateSoftwareLog(line + "\n");
}

enum class Sealed { kKey, kMissing, kForeign };

// The first 4 KB of a file (a sealed key is far smaller; more is not a key anyway); false when
// it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* data) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  data->assign(buf, n);
  return ok;
}

// Keys this process has unsealed, by key file and sealed bytes. Unsealing reads the user's key
// file and the machine identity; without this every operation would pay for it.
std::mutex g_unsealed_mutex;
std::map<std::string, std::pair<std::string, std::string>> g_unsealed;  // guarded by the above

// kForeign: the file is there but does not open for this user on this machine.
Sealed ReadSealedKey(const std::string& path, Key* key) {
  std::string blob;
  if (!ReadSmallFile(path, &blob)) {
    if (!Exists(path)) return Sealed::kMissing;
    Log(NameOf(path) + ": cannot be read");
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to read the database key");
  }
  {
    std::lock_guard<std::mutex> lock(g_unsealed_mutex);
    auto known = g_unsealed.find(path);
    if (known != g_unsealed.end() && known->second.first == blob) {
      key->bytes = known->second.second;
      return Sealed::kKey;
    }
  }
  using zelt::platform::Unprotected;
  switch (zelt::platform::UnprotectDataIn(FolderOf(path), blob, &key->bytes, nullptr)) {
    case Unprotected::kOpened:
      if (key->bytes.size() == kKeySize) break;
      return Sealed::kForeign;
    case Unprotected::kNotSealedHere:
      return Sealed::kForeign;
    case Unprotected::kUnavailable:
      // Nothing is known about whose key it is: the database is left as it is.
      Log(NameOf(path) +
          ": the key cannot be opened now (is there a machine identity in "
          "/etc/machine-id, and can the user's key file beside it be read?)");
      throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to open the database key");
  }
  std::lock_guard<std::mutex> lock(g_unsealed_mutex);
  if (g_unsealed.size() >= 16) g_unsealed.clear();  // a handful of databases per process
  g_unsealed[path] = {blob, key->bytes};
  return Sealed::kKey;
}

// Seals a new random key into `path` unless a key is there already. The file is complete on
// disk before the hard link puts it in place, and a link never replaces a file, so racing
// openers all end up with the key that landed first.
void WriteNewKeyFile(const std::string& path) {
  Key key;
  key.bytes.resize(kKeySize);
  std::string blob;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.bytes.data()), kKeySize) != 1 ||
      !zelt::platform::ProtectDataIn(FolderOf(path), key.bytes, kKeyDescription, &blob)) {
    Log(NameOf(path) +
        ": no key can be sealed for this user on this machine (is there a "
        "machine identity in /etc/machine-id?)");
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to seal a database key");
  }
  unsigned char nonce[8];
  RAND_bytes(nonce, sizeof nonce);
  std::ostringstream tmp_name;
  tmp_name << path << ".tmp-" << std::hex;
  for (unsigned char b : nonce) tmp_name << static_cast<int>(b);
  const std::string tmp = tmp_name.str();
  std::error_code ec;
  bool written = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    out.close();
    written = !ec && out.good() && zelt::platform::SyncFileToDisk(tmp);
  }
  if (written) fs::create_hard_link(tmp, path, ec);
  const bool landed = written && (!ec || ec == std::errc::file_exists);
  fs::remove(tmp, ec);
  if (!landed) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to write the database key");
  zelt::platform::SyncFileToDisk(FolderOf(path));
}

enum class Reads { kYes, kNotWithThisKey };

// Opens and reads the schema; only "not a database" means the key is wrong. Other errors (a
// lock held past the busy time-out, a read error) are raised and change nothing.
Reads TryOpen(CppSQLite3DB& db, const std::string& file, const std::string& key) {
  db.openUtf8(file, key);
  try {
    // Reads page 1, whose header a wrong key turns to noise, and nothing more.
    db.execScalar("PRAGMA schema_version;");
    return Reads::kYes;
  } catch (const CppSQLite3Exception& e) {
    if (e.errorCode() != SQLITE_NOTADB) throw;
  }
  db.close();
  return Reads::kNotWithThisKey;
}

bool Rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

// The re-keyed database's key becomes its key. Another process may have done it already.
void Promote(const std::string& file) {
  if (!Rename(PendingKeyFileOf(file), KeyFileOf(file)) && !Exists(KeyFileOf(file)))
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to keep the database key");
  zelt::platform::SyncFileToDisk(FolderOf(file));
}

// Renames the database with its journal, WAL and key files to "<file>.unreadable-<time>" plus
// the same suffixes, so it could still be opened where it came from.
void MoveAside(const std::string& file, const std::string& why) {
  const std::string base = file + ".unreadable-" + std::to_string(std::time(nullptr));
  std::string aside = base;
  for (int n = 2; Exists(aside) || Exists(aside + ".key") || Exists(aside + "-wal"); ++n)
    aside = base + "-" + std::to_string(n);
  bool ok = true;
  // Journal and WAL go first: a new database must never pick up the old one's.
  for (const char* suffix : {"-wal", "-journal", "-shm", "", ".key", ".key-new"}) {
    if (Exists(file + suffix)) ok = Rename(file + suffix, aside + suffix) && ok;
  }
  zelt::platform::SyncFileToDisk(FolderOf(file));
  if (!ok) {
    Log(NameOf(file) + " " + why + "; it could not be moved aside to " + NameOf(aside));
    throw CppSQLite3Exception(SQLITE_NOTADB, "file is encrypted or is not a database");
  }
  Log(NameOf(file) + " " + why + "; moved aside to " + NameOf(aside) +
      " (kept, not deleted) and a new database started");
}

enum class Step { kOpen, kUnreadable, kAgain };

// `db` reads under the shared key; the key sealed in the pending file replaces it.
Step Rekey(CppSQLite3DB& db, const std::string& file) {
  Key key;
  if (ReadSealedKey(PendingKeyFileOf(file), &key) != Sealed::kKey) {
    db.close();
    return Step::kAgain;
  }
  // Re-keying runs in one rollback-journal transaction, synced in full before the new key is
  // put in place (both are SQLite's defaults; a file from elsewhere might say otherwise).
  db.execDML("PRAGMA journal_mode=DELETE;");
  db.execDML("PRAGMA synchronous=FULL;");
  try {
    db.rekey(key.bytes);
  } catch (const CppSQLite3Exception& e) {
    if (e.errorCode() != SQLITE_NOTADB) throw;
    db.close();  // another process re-keyed it first
    return Step::kAgain;
  }
  Promote(file);
  Log(NameOf(file) + ": re-keyed from the shared key to a key of its own");
  return Step::kOpen;
}

// One look at the files on disk, acting on what it finds. Every branch either opens `db`, or
// leaves the files in a state from which the next look goes on.
Step Settle(CppSQLite3DB& db, const std::string& file) {
  const std::string legacy = DatabaseKey();
  Key key;
  if (Exists(PendingKeyFileOf(file))) {
    // A re-keying was cut short or is under way. Its journal, if any, was written under the
    // old key, so the old key opens first and plays it back.
    switch (ReadSealedKey(PendingKeyFileOf(file), &key)) {
      case Sealed::kMissing:
        return Step::kAgain;
      case Sealed::kForeign:
        return Step::kUnreadable;
      case Sealed::kKey:
        break;
    }
    if (TryOpen(db, file, legacy) == Reads::kYes) return Rekey(db, file);
    if (TryOpen(db, file, key.bytes) == Reads::kYes) {
      Promote(file);
      return Step::kOpen;
    }
    // A pending key that opens nothing beside a key that opens the file: a racing opener made
    // it after another process had finished the re-keying. It goes; the file stays.
    Key settled;
    if (ReadSealedKey(KeyFileOf(file), &settled) == Sealed::kKey &&
        TryOpen(db, file, settled.bytes) == Reads::kYes) {
      std::error_code ec;
      fs::remove(PendingKeyFileOf(file), ec);
      return Step::kOpen;
    }
    return Step::kUnreadable;
  }
  switch (ReadSealedKey(KeyFileOf(file), &key)) {
    case Sealed::kForeign:
      return Step::kUnreadable;
    case Sealed::kKey:
      if (TryOpen(db, file, key.bytes) == Reads::kYes) return Step::kOpen;
      if (TryOpen(db, file, legacy) != Reads::kYes) return Step::kUnreadable;
      // An old database under a key file that is not its own (an old copy put back): the key
      // file goes aside and the database is re-keyed like any old one.
      db.close();
      if (Rename(KeyFileOf(file), KeyFileOf(file) + ".stale-" + std::to_string(std::time(nullptr))))
        Log(NameOf(KeyFileOf(file)) + " does not open " + NameOf(file) + "; set aside");
      return Step::kAgain;
    case Sealed::kMissing:
      break;
  }
  std::error_code ec;
  if (!fs::is_directory(FolderOf(file), ec))
    throw CppSQLite3Exception(SQLITE_CANTOPEN, "unable to open database file");
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) {
    WriteNewKeyFile(KeyFileOf(file));
    if (ReadSealedKey(KeyFileOf(file), &key) != Sealed::kKey) return Step::kAgain;
    return TryOpen(db, file, key.bytes) == Reads::kYes ? Step::kOpen : Step::kAgain;
  }
  if (TryOpen(db, file, legacy) != Reads::kYes) {
    // Another process may have re-keyed it since the key files were looked at: its key is
    // beside it now, and the next look opens it.
    if (Exists(PendingKeyFileOf(file)) || Exists(KeyFileOf(file))) return Step::kAgain;
    return Step::kUnreadable;
  }
  WriteNewKeyFile(PendingKeyFileOf(file));
  return Rekey(db, file);
}

}  // namespace

std::string KeyFileOf(const std::string& file) { return file + ".key"; }
std::string PendingKeyFileOf(const std::string& file) { return file + ".key-new"; }

void OpenWithOwnKey(CppSQLite3DB& db, const std::string& file) {
  // The common case: a settled database and its sealed key.
  if (!Exists(PendingKeyFileOf(file))) {
    Key key;
    if (ReadSealedKey(KeyFileOf(file), &key) == Sealed::kKey &&
        TryOpen(db, file, key.bytes) == Reads::kYes) {
      return;
    }
  }
  std::lock_guard<std::mutex> lock(g_settle_mutex);
  for (int round = 0; round < 4; ++round) {
    switch (Settle(db, file)) {
      case Step::kOpen:
        return;
      case Step::kUnreadable:
        db.close();
        MoveAside(file,
                  "cannot be opened by this user on this machine (copied from elsewhere, "
                  "or damaged)");
        break;
      case Step::kAgain:
        break;
    }
  }
  db.close();
  throw CppSQLite3Exception(SQLITE_NOTADB, "file is encrypted or is not a database");
}

}  // namespace zelt::store

// The access layer's ordinary open: opening with the file's own key is this unit's job, so the
// access layer itself never calls up into it.
void CppSQLite3DB::open(const char* path) {
  zelt::store::OpenWithOwnKey(*this, unicode2utf8(s2ws(path ? path : "")));
}
