// The SQLite kind of CloudStore: DIR/cloudd.db in WAL mode with one writer connection behind
// a mutex and a pool of reader connections, each keeping its prepared statements, so readers
// never wait for each other or for the writer. Uploaded files live in DIR/files under random
// names; a replaced file is removed only after the row that names its successor committed.

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "services/cloudd/store.h"

namespace zelt::cloudd {
namespace {

const char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS apps("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " group_name TEXT NOT NULL, app_name TEXT NOT NULL,"
    " custom_app_name TEXT NOT NULL DEFAULT '',"
    " file_name TEXT NOT NULL, file_suffix TEXT NOT NULL, file_md5 TEXT NOT NULL,"
    " file_size INTEGER NOT NULL, file_blob TEXT NOT NULL, icon_blob TEXT NOT NULL DEFAULT '',"
    " created INTEGER NOT NULL, updated INTEGER NOT NULL,"
    " UNIQUE(group_name, app_name));"
    "CREATE TABLE IF NOT EXISTS bindings("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE,"
    " user_name TEXT NOT NULL, auth_status INTEGER NOT NULL DEFAULT 1,"
    " UNIQUE(app_id, user_name));"
    "CREATE INDEX IF NOT EXISTS bindings_user ON bindings(user_name, app_id);"
    "CREATE TABLE IF NOT EXISTS tunnels("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " group_name TEXT NOT NULL, app_name TEXT NOT NULL,"
    " server_id TEXT NOT NULL, server_ip TEXT NOT NULL, client_ip TEXT NOT NULL,"
    " connection_type INTEGER NOT NULL, encrypted INTEGER NOT NULL, ports TEXT NOT NULL,"
    " owner TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS tunnels_group ON tunnels(group_name, id);";

// Tunnel lists of databases made before they had an owner stay the group's.
const char kAddTunnelOwner[] = "ALTER TABLE tunnels ADD COLUMN owner TEXT NOT NULL DEFAULT ''";

#define APP_COLUMNS                                                                \
  "a.id, a.group_name, a.app_name, a.custom_app_name, a.file_name, a.file_suffix," \
  " a.file_md5, a.file_size, a.icon_blob"

enum Statement {
  kListGroup,
  kListUser,
  kFindApp,
  kFindAppById,
  kBindings,
  kTunnels,
  kFileBlob,
  kIconBlob,
  kAppByName,
  kUpdateFile,
  kInsertApp,
  kUpdateIcon,
  kRename,
  kDeleteBindings,
  kDeleteApp,
  kBind,
  kDeleteUser,
  kUpdateTunnel,
  kInsertTunnel,
  kAllBlobs,
  kStatementCount
};

const char* const kSql[kStatementCount] = {
    "SELECT " APP_COLUMNS " FROM apps a WHERE a.group_name = ?1 ORDER BY a.id",
    "SELECT " APP_COLUMNS
    " FROM apps a JOIN bindings b ON b.app_id = a.id"
    " WHERE a.group_name = ?1 AND b.user_name = ?2 ORDER BY a.id",
    "SELECT " APP_COLUMNS " FROM apps a WHERE a.group_name = ?1 AND a.app_name = ?2",
    "SELECT " APP_COLUMNS " FROM apps a WHERE a.id = ?1",
    "SELECT b.id, b.app_id, b.user_name, b.auth_status FROM bindings b"
    " JOIN apps a ON a.id = b.app_id WHERE a.group_name = ?1 AND a.app_name = ?2 ORDER BY b.id",
    "SELECT id, group_name, app_name, server_id, server_ip, client_ip, connection_type,"
    " encrypted, ports FROM tunnels WHERE group_name = ?1 AND (?2 = 0 OR owner = ?3)"
    " ORDER BY id",
    "SELECT file_blob FROM apps WHERE group_name = ?1 AND app_name = ?2",
    "SELECT icon_blob FROM apps WHERE group_name = ?1 AND id = ?2",
    "SELECT id, file_blob, icon_blob FROM apps WHERE group_name = ?1 AND app_name = ?2",
    "UPDATE apps SET file_name = ?1, file_suffix = ?2, file_md5 = ?3, file_size = ?4,"
    " file_blob = ?5, updated = ?6 WHERE id = ?7",
    "INSERT INTO apps(group_name, app_name, file_name, file_suffix, file_md5, file_size,"
    " file_blob, created, updated) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
    "UPDATE apps SET icon_blob = ?1, updated = ?2 WHERE group_name = ?3 AND id = ?4",
    "UPDATE apps SET custom_app_name = ?1, updated = ?2 WHERE group_name = ?3 AND id = ?4",
    "DELETE FROM bindings WHERE app_id = ?1",
    "DELETE FROM apps WHERE id = ?1",
    "INSERT OR IGNORE INTO bindings(app_id, user_name, auth_status) VALUES(?1, ?2, 1)",
    "DELETE FROM bindings WHERE user_name = ?1 AND app_id IN"
    " (SELECT id FROM apps WHERE group_name = ?2)",
    "UPDATE tunnels SET app_name = ?1, server_id = ?2, server_ip = ?3, client_ip = ?4,"
    " connection_type = ?5, encrypted = ?6, ports = ?7"
    " WHERE id = ?8 AND group_name = ?9 AND (?10 = 0 OR owner = ?11)",
    "INSERT INTO tunnels(group_name, app_name, server_id, server_ip, client_ip,"
    " connection_type, encrypted, ports, owner) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
    "SELECT file_blob, icon_blob FROM apps",
};

// One connection with its statements, prepared on first use and kept.
class Db {
 public:
  static std::unique_ptr<Db> Open(const std::string& path, bool reader, std::string* error) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (reader ? 0 : SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      *error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
      sqlite3_close(db);
      return nullptr;
    }
    auto out = std::unique_ptr<Db>(new Db(db));
    sqlite3_busy_timeout(db, 60000);
    if (reader && !out->Exec("PRAGMA query_only=1")) {
      *error = "cannot open a reader of " + path;
      return nullptr;
    }
    return out;
  }
  ~Db() {
    for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  sqlite3* raw() const { return db_; }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* Get(Statement s) {
    if (!stmts_[s]) {
      sqlite3_prepare_v3(db_, kSql[s], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[s], nullptr);
    }
    return stmts_[s];
  }

  // Runs `work` in one transaction: committed when it returns true, else rolled back.
  template <typename Work>
  bool InTransaction(Work&& work) {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    if (work() && Exec("COMMIT")) return true;
    Exec("ROLLBACK");
    return false;
  }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  sqlite3_stmt* stmts_[kStatementCount] = {};
};

// One use of a kept statement; reset when the use ends.
class Query {
 public:
  Query(Db& db, Statement s) : stmt_(db.Get(s)), ok_(stmt_ != nullptr) {}
  ~Query() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool ok() const { return ok_; }
  Query& Bind(int i, std::string_view v) {
    ok_ = ok_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC) ==
                     SQLITE_OK;
    return *this;
  }
  Query& Bind(int i, int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  // True while a row is available; ok() turns false on an error.
  bool Row() {
    if (!ok_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) ok_ = false;
    return false;
  }
  bool Run() {
    Row();
    return ok_;
  }
  // Ready for the same statement with new values.
  void Again() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string_view View(int i) {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p),
                                static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string_view();
  }
  std::string Text(int i) { return std::string(View(i)); }
  int64_t Int(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_;
  bool ok_;
};

AppRow ReadRow(Query& q) {
  AppRow r;
  r.id = q.Int(0);
  r.group_name = q.View(1);
  r.app_name = q.View(2);
  r.custom_app_name = q.View(3);
  r.file_name = q.View(4);
  r.file_suffix = q.View(5);
  r.file_md5 = q.View(6);
  r.file_size = q.Int(7);
  r.has_icon = !q.View(8).empty();
  return r;
}

AppRecord ReadRecord(Query& q) { return ToRecord(ReadRow(q)); }

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

bool IsBlobName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name[0] != '.';
}

class SqliteStore : public CloudStore {
 public:
  SqliteStore(std::string db_path, std::string files_dir, std::unique_ptr<Db> writer)
      : db_path_(std::move(db_path)), files_(std::move(files_dir)), writer_(std::move(writer)) {}

  // Removes what a crash left in the files folder: half-written files and files that no row
  // names (written but never committed, or replaced but not yet removed).
  void Sweep(const StoreLog& log) {
    std::unordered_set<std::string> referenced;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Query q(*writer_, kAllBlobs);
      while (q.Row()) {
        referenced.insert(q.Text(0));
        referenced.insert(q.Text(1));
      }
      if (!q.ok()) {
        log("zelt-cloudd: cannot list the stored files; nothing removed");
        return;
      }
    }
    DIR* dir = ::opendir(files_.c_str());
    if (!dir) return;
    size_t removed = 0;
    uint64_t bytes = 0;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = files_ + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (referenced.count(name)) {
        // Files stored by earlier versions were readable by everyone.
        if ((st.st_mode & 07777) != 0600) ::chmod(path.c_str(), 0600);
        continue;
      }
      if (::unlink(path.c_str()) != 0) continue;
      ++removed;
      bytes += static_cast<uint64_t>(st.st_size);
      log(std::string("zelt-cloudd: removed ") +
          (name[0] == '.' ? "unfinished file " : "unreferenced file ") + path + " (" +
          std::to_string(st.st_size) + " bytes)");
    }
    ::closedir(dir);
    if (removed > 0) {
      log("zelt-cloudd: start-up sweep removed " + std::to_string(removed) + " files (" +
          std::to_string(bytes) + " bytes) from " + files_);
    }
  }

  bool LocalGenerations() const override { return true; }

  StoreResult Generation(const std::string& group, uint64_t* gen) override {
    std::lock_guard<std::mutex> lock(gen_mutex_);
    auto it = gens_.find(group);
    *gen = it == gens_.end() ? 0 : it->second;
    return StoreResult::kOk;
  }

  StoreResult ListApps(const std::string& group, const std::string* user, const AppRowSink& sink,
                       uint64_t* gen) override {
    Generation(group, gen);  // before the rows: a write in between leaves a newer number
    Lease db(this);
    if (!db) return StoreResult::kFailed;
    Query q(*db, user ? kListUser : kListGroup);
    q.Bind(1, group);
    if (user) q.Bind(2, *user);
    while (q.Row()) sink(ReadRow(q));
    return q.ok() ? StoreResult::kOk : StoreResult::kFailed;
  }

  StoreResult ListBindings(const std::string& group, const std::string& app_name,
                           std::vector<BindingRecord>* out, uint64_t* gen) override {
    Generation(group, gen);
    Lease db(this);
    if (!db) return StoreResult::kFailed;
    Query q(*db, kBindings);
    q.Bind(1, group).Bind(2, app_name);
    while (q.Row()) {
      BindingRecord b;
      b.id = q.Int(0);
      b.app_id = q.Int(1);
      b.user_name = q.Text(2);
      b.auth_status = static_cast<int>(q.Int(3));
      out->push_back(std::move(b));
    }
    return q.ok() ? StoreResult::kOk : StoreResult::kFailed;
  }

  StoreResult ListTunnels(const std::string& group, const std::string* owner,
                          std::vector<TunnelRecord>* out, uint64_t* gen) override {
    Generation(group, gen);
    Lease db(this);
    if (!db) return StoreResult::kFailed;
    const std::string owner_name = owner ? *owner : "";
    Query q(*db, kTunnels);
    q.Bind(1, group).Bind(2, int64_t{owner != nullptr}).Bind(3, owner_name);
    while (q.Row()) {
      TunnelRecord t;
      t.id = q.Int(0);
      t.group_name = q.Text(1);
      t.app_name = q.Text(2);
      t.server_id = q.Text(3);
      t.server_ip = q.Text(4);
      t.client_ip = q.Text(5);
      t.connection_type = q.Int(6);
      t.encrypted = q.Int(7);
      t.ports = ParsePorts(q.View(8));
      out->push_back(std::move(t));
    }
    return q.ok() ? StoreResult::kOk : StoreResult::kFailed;
  }

  StoreResult ReadFile(const std::string& group, const std::string& app_name, FileBody* out,
                       uint64_t* gen) override {
    return OpenStored(group, gen, out, [&](Db& db, std::string* blob) {
      Query q(db, kFileBlob);
      q.Bind(1, group).Bind(2, app_name);
      if (q.Row()) *blob = q.Text(0);
      return q.ok();
    });
  }

  StoreResult ReadIcon(const std::string& group, int64_t id, FileBody* out,
                       uint64_t* gen) override {
    return OpenStored(group, gen, out, [&](Db& db, std::string* blob) {
      Query q(db, kIconBlob);
      q.Bind(1, group).Bind(2, id);
      if (q.Row()) *blob = q.Text(0);
      return q.ok();
    });
  }

  StoreResult FindApp(const std::string& group, const std::string& app_name,
                      AppRecord* out) override {
    Lease db(this);
    if (!db) return StoreResult::kFailed;
    Query q(*db, kFindApp);
    q.Bind(1, group).Bind(2, app_name);
    if (q.Row()) {
      *out = ReadRecord(q);
      return StoreResult::kOk;
    }
    return q.ok() ? StoreResult::kNotFound : StoreResult::kFailed;
  }

  StoreResult PutApp(const std::string& group, const std::string& app_name,
                     const std::string& file_name, const std::string& file_suffix, TempFile* file,
                     AppRecord* out) override {
    std::string blob = Adopt(file, ".rdp");
    if (blob.empty()) return StoreResult::kFailed;
    std::string old_blob;
    bool done;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Db& db = *writer_;
      done = db.InTransaction([&] {
        int64_t id = 0;
        {
          Query find(db, kAppByName);
          find.Bind(1, group).Bind(2, app_name);
          if (find.Row()) {
            id = find.Int(0);
            old_blob = find.Text(1);
          }
          if (!find.ok()) return false;
        }
        const int64_t size = static_cast<int64_t>(file->size());
        if (id != 0) {
          Query up(db, kUpdateFile);
          up.Bind(1, file_name).Bind(2, file_suffix).Bind(3, file->md5()).Bind(4, size);
          up.Bind(5, blob).Bind(6, Now()).Bind(7, id);
          if (!up.Run()) return false;
        } else {
          Query ins(db, kInsertApp);
          ins.Bind(1, group).Bind(2, app_name).Bind(3, file_name).Bind(4, file_suffix);
          ins.Bind(5, file->md5()).Bind(6, size).Bind(7, blob).Bind(8, Now());
          if (!ins.Run()) return false;
          id = sqlite3_last_insert_rowid(db.raw());
        }
        Query back(db, kFindAppById);
        back.Bind(1, id);
        if (!back.Row()) return false;
        *out = ReadRecord(back);
        return true;
      });
    }
    if (!done) {
      RemoveBlob(blob);
      return StoreResult::kFailed;
    }
    Bump(group);
    RemoveBlob(old_blob);  // only now: downloads that still had its name found it until here
    return StoreResult::kOk;
  }

  StoreResult PutIcon(const std::string& group, int64_t id, TempFile* file) override {
    std::string blob = Adopt(file, ".ico");
    if (blob.empty()) return StoreResult::kFailed;
    std::string old_blob;
    StoreResult result = StoreResult::kFailed;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Db& db = *writer_;
      db.InTransaction([&] {
        {
          Query find(db, kIconBlob);
          find.Bind(1, group).Bind(2, id);
          if (!find.Row()) {
            if (find.ok()) result = StoreResult::kNotFound;
            return false;
          }
          old_blob = find.Text(0);
        }
        Query up(db, kUpdateIcon);
        up.Bind(1, blob).Bind(2, Now()).Bind(3, group).Bind(4, id);
        if (!up.Run()) return false;
        result = StoreResult::kOk;
        return true;
      });
    }
    if (result != StoreResult::kOk) {
      RemoveBlob(blob);
      return result;
    }
    Bump(group);
    RemoveBlob(old_blob);
    return StoreResult::kOk;
  }

  StoreResult Rename(const std::string& group, int64_t id,
                     const std::string& custom_name) override {
    int changed = 0;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Query up(*writer_, kRename);
      up.Bind(1, custom_name).Bind(2, Now()).Bind(3, group).Bind(4, id);
      if (!up.Run()) return StoreResult::kFailed;
      changed = sqlite3_changes(writer_->raw());
    }
    if (changed == 0) return StoreResult::kNotFound;
    Bump(group);
    return StoreResult::kOk;
  }

  StoreResult DeleteApps(const std::string& group, const std::vector<std::string>& names,
                         int* deleted) override {
    std::vector<std::string> blobs;
    *deleted = 0;
    bool done;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Db& db = *writer_;
      done = db.InTransaction([&] {
        for (const auto& name : names) {
          int64_t id = 0;
          {
            Query find(db, kAppByName);
            find.Bind(1, group).Bind(2, name);
            if (find.Row()) {
              id = find.Int(0);
              blobs.push_back(find.Text(1));
              blobs.push_back(find.Text(2));
            }
            if (!find.ok()) return false;
          }
          if (id == 0) continue;
          Query del_b(db, kDeleteBindings);
          Query del_a(db, kDeleteApp);
          if (!del_b.Bind(1, id).Run() || !del_a.Bind(1, id).Run()) return false;
          ++*deleted;
        }
        return true;
      });
    }
    if (!done) {
      *deleted = 0;
      return StoreResult::kFailed;
    }
    if (*deleted > 0) Bump(group);
    for (const auto& b : blobs) RemoveBlob(b);
    return StoreResult::kOk;
  }

  StoreResult SetBindings(const std::string& group, const std::string& app_name,
                          const std::vector<std::string>& users, int* removed) override {
    StoreResult result = StoreResult::kFailed;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Db& db = *writer_;
      db.InTransaction([&] {
        int64_t id = AppId(db, group, app_name, &result);
        if (id == 0) return false;
        if (!Query(db, kDeleteBindings).Bind(1, id).Run()) return false;
        *removed = sqlite3_changes(db.raw());
        Query ins(db, kBind);
        for (const auto& u : users) {
          if (!ins.Bind(1, id).Bind(2, u).Run()) return false;
          ins.Again();
        }
        result = StoreResult::kOk;
        return true;
      });
    }
    if (result == StoreResult::kOk) Bump(group);
    return result;
  }

  StoreResult DeleteUsers(const std::string& group, const std::vector<std::string>& users,
                          int* deleted) override {
    *deleted = 0;
    bool done;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Db& db = *writer_;
      done = db.InTransaction([&] {
        Query del(db, kDeleteUser);
        for (const auto& u : users) {
          if (!del.Bind(1, u).Bind(2, group).Run()) return false;
          *deleted += sqlite3_changes(db.raw());
          del.Again();
        }
        return true;
      });
    }
    if (!done) {
      *deleted = 0;
      return StoreResult::kFailed;
    }
    Bump(group);
    return StoreResult::kOk;
  }

  StoreResult SaveTunnels(const std::string& group, const std::string* owner,
                          std::vector<TunnelRecord>* tunnels) override {
    std::vector<int64_t> ids;
    const std::string owner_name = owner ? *owner : "";
    bool done;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      Db& db = *writer_;
      done = db.InTransaction([&] {
        for (auto& t : *tunnels) {
          int64_t id = 0;
          const std::string ports = PortsText(t.ports);
          if (t.id > 0) {
            Query up(db, kUpdateTunnel);
            up.Bind(1, t.app_name).Bind(2, t.server_id).Bind(3, t.server_ip);
            up.Bind(4, t.client_ip).Bind(5, t.connection_type).Bind(6, t.encrypted);
            up.Bind(7, ports).Bind(8, t.id).Bind(9, group);
            up.Bind(10, int64_t{owner != nullptr}).Bind(11, owner_name);
            if (!up.Run()) return false;
            if (sqlite3_changes(db.raw()) > 0) id = t.id;
          }
          // A new tunnel, or an id this group does not hold (another group's, or a lost one).
          if (id == 0) {
            Query ins(db, kInsertTunnel);
            ins.Bind(1, group).Bind(2, t.app_name).Bind(3, t.server_id).Bind(4, t.server_ip);
            ins.Bind(5, t.client_ip).Bind(6, t.connection_type).Bind(7, t.encrypted);
            ins.Bind(8, ports).Bind(9, owner_name);
            if (!ins.Run()) return false;
            id = sqlite3_last_insert_rowid(db.raw());
          }
          ids.push_back(id);
        }
        return true;
      });
    }
    if (!done) return StoreResult::kFailed;
    for (size_t i = 0; i < tunnels->size(); ++i) {
      (*tunnels)[i].id = ids[i];
      (*tunnels)[i].group_name = group;
    }
    Bump(group);
    return StoreResult::kOk;
  }

 private:
  // A reader connection for the length of one read; returned to the pool afterwards.
  class Lease {
   public:
    explicit Lease(SqliteStore* store) : store_(store) {
      {
        std::lock_guard<std::mutex> lock(store_->pool_mutex_);
        if (!store_->readers_.empty()) {
          db_ = std::move(store_->readers_.back());
          store_->readers_.pop_back();
        }
      }
      std::string error;
      if (!db_) db_ = Db::Open(store_->db_path_, true, &error);
    }
    ~Lease() {
      if (!db_) return;
      std::lock_guard<std::mutex> lock(store_->pool_mutex_);
      store_->readers_.push_back(std::move(db_));
    }
    explicit operator bool() const { return db_ != nullptr; }
    Db& operator*() { return *db_; }

   private:
    SqliteStore* store_;
    std::unique_ptr<Db> db_;
  };

  template <typename FindBlob>
  StoreResult OpenStored(const std::string& group, uint64_t* gen, FileBody* out,
                         FindBlob&& find_blob) {
    // A write may replace the file between reading its name and opening it; the row then
    // names the new file, so the name is read again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      Generation(group, gen);
      std::string blob;
      {
        Lease db(this);
        if (!db || !find_blob(*db, &blob)) return StoreResult::kFailed;
      }
      if (blob.empty()) return StoreResult::kNotFound;
      if (!IsBlobName(blob)) return StoreResult::kFailed;
      out->file = OpenBlob(files_ + "/" + blob);
      if (out->file) return StoreResult::kOk;
      if (errno != ENOENT) return StoreResult::kFailed;
    }
    return StoreResult::kFailed;
  }

  // The id of the group's application, 0 with *result set when there is none or on failure.
  static int64_t AppId(Db& db, const std::string& group, const std::string& name,
                       StoreResult* result) {
    Query find(db, kAppByName);
    find.Bind(1, group).Bind(2, name);
    if (find.Row()) return find.Int(0);
    *result = find.ok() ? StoreResult::kNotFound : StoreResult::kFailed;
    return 0;
  }

  // Moves a finished upload into the files folder under a new name; empty on failure.
  std::string Adopt(TempFile* file, const char* suffix) {
    std::string name = RandomHex(16);
    if (name.empty()) return {};
    name += suffix;
    if (!file->MoveTo(files_ + "/" + name)) return {};
    return name;
  }

  void RemoveBlob(const std::string& blob) {
    if (IsBlobName(blob)) ::unlink((files_ + "/" + blob).c_str());
  }

  void Bump(const std::string& group) {
    std::lock_guard<std::mutex> lock(gen_mutex_);
    ++gens_[group];
  }

  const std::string db_path_;
  const std::string files_;

  std::mutex write_mutex_;
  std::unique_ptr<Db> writer_;  // guarded by write_mutex_

  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Db>> readers_;  // guarded by pool_mutex_; idle ones

  std::mutex gen_mutex_;
  std::unordered_map<std::string, uint64_t> gens_;  // guarded by gen_mutex_
};

}  // namespace

std::unique_ptr<CloudStore> OpenSqliteStore(const std::string& dir, const StoreLog& log,
                                            std::string* error) {
  std::string files = dir + "/files";
  if (::mkdir(files.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + files + ": " + std::strerror(errno);
    return nullptr;
  }
  ::chmod(files.c_str(), 0700);
  std::string path = dir + "/cloudd.db";
  std::unique_ptr<Db> writer = Db::Open(path, false, error);
  if (!writer) return nullptr;
  ::chmod(path.c_str(), 0600);
  char* msg = nullptr;
  if (sqlite3_exec(writer->raw(), kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = "cannot create the schema in " + path + ": " + (msg ? msg : "");
    sqlite3_free(msg);
    return nullptr;
  }
  sqlite3_stmt* probe = nullptr;
  bool has_owner = sqlite3_prepare_v2(writer->raw(), "SELECT owner FROM tunnels LIMIT 0", -1,
                                      &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  if (!has_owner &&
      sqlite3_exec(writer->raw(), kAddTunnelOwner, nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = "cannot add the tunnel owner in " + path + ": " + (msg ? msg : "");
    sqlite3_free(msg);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(path, files, std::move(writer));
  store->Sweep(log);
  return store;
}

}  // namespace zelt::cloudd
