#include "services/cloudd/store.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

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
    " connection_type INTEGER NOT NULL, encrypted INTEGER NOT NULL, ports TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS tunnels_group ON tunnels(group_name, id);";

const char kAppColumns[] =
    "a.id, a.group_name, a.app_name, a.custom_app_name, a.file_name, a.file_suffix,"
    " a.file_md5, a.file_size, a.file_blob, a.icon_blob";

// A prepared statement that finalizes itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return ok_; }
  Stmt& Bind(int i, const std::string& v) {
    ok_ = ok_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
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
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string Text(int i) {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }
  int64_t Int(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

AppRecord ReadApp(Stmt& s) {
  AppRecord a;
  a.id = s.Int(0);
  a.group_name = s.Text(1);
  a.app_name = s.Text(2);
  a.custom_app_name = s.Text(3);
  a.file_name = s.Text(4);
  a.file_suffix = s.Text(5);
  a.file_md5 = s.Text(6);
  a.file_size = s.Int(7);
  a.file_blob = s.Text(8);
  a.icon_blob = s.Text(9);
  return a;
}

std::string PortsText(const std::vector<PortPair>& ports) {
  std::string out;
  for (const auto& p : ports) {
    if (!out.empty()) out += ',';
    out += std::to_string(p.server_port) + ':' + std::to_string(p.client_port);
  }
  return out;
}

std::vector<PortPair> ParsePorts(const std::string& text) {
  std::vector<PortPair> ports;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    PortPair p;
    if (std::sscanf(item.c_str(), "%ld:%ld", &p.server_port, &p.client_port) == 2) {
      ports.push_back(p);
    }
  }
  return ports;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

bool MakeDir(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::unique_ptr<CloudStore> CloudStore::Open(const std::string& dir, std::string* error) {
  std::string files = dir + "/files";
  if (!MakeDir(dir) || !MakeDir(files)) {
    *error = "cannot create " + files + ": " + std::strerror(errno);
    return nullptr;
  }
  sqlite3* db = nullptr;
  std::string path = dir + "/cloudd.db";
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  ::chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(db, 60000);
  char* msg = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = "cannot create the schema in " + path + ": " + (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<CloudStore>(new CloudStore(db, files));
}

CloudStore::CloudStore(sqlite3* db, std::string files_dir)
    : db_(db), files_dir_(std::move(files_dir)) {}

CloudStore::~CloudStore() { sqlite3_close(db_); }

bool CloudStore::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CloudStore::InTransaction(const std::function<bool()>& work) {
  if (!Exec("BEGIN IMMEDIATE")) return false;
  if (work() && Exec("COMMIT")) return true;
  Exec("ROLLBACK");
  return false;
}

std::string CloudStore::WriteBlob(const std::string& bytes, const std::string& suffix) {
  std::string name = RandomHex(16);
  if (name.empty()) return {};
  name += suffix;
  std::string final_path = files_dir_ + "/" + name;
  std::string tmp_path = files_dir_ + "/.tmp-" + name;
  {
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      ::unlink(tmp_path.c_str());
      return {};
    }
  }
  if (::rename(tmp_path.c_str(), final_path.c_str()) != 0) {
    ::unlink(tmp_path.c_str());
    return {};
  }
  return name;
}

void CloudStore::RemoveBlob(const std::string& blob) {
  if (!blob.empty()) ::unlink((files_dir_ + "/" + blob).c_str());
}

bool CloudStore::ReadBlob(const std::string& blob, std::string* bytes) {
  if (blob.empty() || blob.find('/') != std::string::npos) return false;
  std::ifstream in(files_dir_ + "/" + blob, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  *bytes = std::move(buf).str();
  return true;
}

std::vector<AppRecord> CloudStore::AppsOfGroup(const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AppRecord> apps;
  Stmt s(db_, (std::string("SELECT ") + kAppColumns +
               " FROM apps a WHERE a.group_name = ?1 ORDER BY a.id")
                  .c_str());
  s.Bind(1, group);
  while (s.Row()) apps.push_back(ReadApp(s));
  return apps;
}

std::vector<AppRecord> CloudStore::AppsBoundTo(const std::string& group, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AppRecord> apps;
  Stmt s(db_, (std::string("SELECT ") + kAppColumns +
               " FROM apps a JOIN bindings b ON b.app_id = a.id"
               " WHERE a.group_name = ?1 AND b.user_name = ?2 ORDER BY a.id")
                  .c_str());
  s.Bind(1, group).Bind(2, user);
  while (s.Row()) apps.push_back(ReadApp(s));
  return apps;
}

std::optional<AppRecord> CloudStore::FindApp(const std::string& group,
                                             const std::string& app_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, (std::string("SELECT ") + kAppColumns +
               " FROM apps a WHERE a.group_name = ?1 AND a.app_name = ?2")
                  .c_str());
  s.Bind(1, group).Bind(2, app_name);
  if (s.Row()) return ReadApp(s);
  return std::nullopt;
}

std::optional<AppRecord> CloudStore::FindAppById(const std::string& group, int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, (std::string("SELECT ") + kAppColumns +
               " FROM apps a WHERE a.group_name = ?1 AND a.id = ?2")
                  .c_str());
  s.Bind(1, group).Bind(2, id);
  if (s.Row()) return ReadApp(s);
  return std::nullopt;
}

StoreResult CloudStore::PutApp(const std::string& group, const std::string& app_name,
                               const std::string& file_name, const std::string& file_suffix,
                               const std::string& bytes, AppRecord* out) {
  std::string blob = WriteBlob(bytes, ".rdp");
  if (blob.empty()) return StoreResult::kFailed;
  std::string md5 = Md5Hex(bytes);
  std::string old_blob;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Stmt find(db_, "SELECT id, file_blob FROM apps WHERE group_name = ?1 AND app_name = ?2");
    find.Bind(1, group).Bind(2, app_name);
    bool exists = find.Row();
    bool ok = find.ok();
    int64_t id = 0;
    if (exists) {
      id = find.Int(0);
      old_blob = find.Text(1);
      Stmt up(db_,
              "UPDATE apps SET file_name = ?1, file_suffix = ?2, file_md5 = ?3, file_size = ?4,"
              " file_blob = ?5, updated = ?6 WHERE id = ?7");
      up.Bind(1, file_name).Bind(2, file_suffix).Bind(3, md5);
      up.Bind(4, static_cast<int64_t>(bytes.size())).Bind(5, blob).Bind(6, Now()).Bind(7, id);
      ok = ok && up.Run();
    } else if (ok) {
      Stmt ins(
          db_,
          "INSERT INTO apps(group_name, app_name, file_name, file_suffix, file_md5,"
          " file_size, file_blob, created, updated) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
      ins.Bind(1, group).Bind(2, app_name).Bind(3, file_name).Bind(4, file_suffix).Bind(5, md5);
      ins.Bind(6, static_cast<int64_t>(bytes.size())).Bind(7, blob).Bind(8, Now());
      ok = ins.Run();
      id = sqlite3_last_insert_rowid(db_);
    }
    if (!ok) {
      old_blob.clear();
    } else {
      Stmt s(db_, (std::string("SELECT ") + kAppColumns + " FROM apps a WHERE a.id = ?1").c_str());
      s.Bind(1, id);
      if (s.Row()) *out = ReadApp(s);
      ok = s.ok();
    }
    if (!ok) {
      RemoveBlob(blob);
      return StoreResult::kFailed;
    }
  }
  RemoveBlob(old_blob);
  return StoreResult::kOk;
}

StoreResult CloudStore::PutIcon(const std::string& group, int64_t id, const std::string& bytes) {
  if (!FindAppById(group, id)) return StoreResult::kNotFound;
  std::string blob = WriteBlob(bytes, ".ico");
  if (blob.empty()) return StoreResult::kFailed;
  std::string old_blob;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Stmt find(db_, "SELECT icon_blob FROM apps WHERE group_name = ?1 AND id = ?2");
    find.Bind(1, group).Bind(2, id);
    if (!find.Row()) {  // deleted meanwhile
      RemoveBlob(blob);
      return find.ok() ? StoreResult::kNotFound : StoreResult::kFailed;
    }
    old_blob = find.Text(0);
    Stmt up(db_, "UPDATE apps SET icon_blob = ?1, updated = ?2 WHERE id = ?3");
    up.Bind(1, blob).Bind(2, Now()).Bind(3, id);
    if (!up.Run()) {
      RemoveBlob(blob);
      return StoreResult::kFailed;
    }
  }
  RemoveBlob(old_blob);
  return StoreResult::kOk;
}

StoreResult CloudStore::Rename(const std::string& group, int64_t id,
                               const std::string& custom_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt up(db_,
          "UPDATE apps SET custom_app_name = ?1, updated = ?2 WHERE group_name = ?3 AND id = ?4");
  up.Bind(1, custom_name).Bind(2, Now()).Bind(3, group).Bind(4, id);
  if (!up.Run()) return StoreResult::kFailed;
  return sqlite3_changes(db_) > 0 ? StoreResult::kOk : StoreResult::kNotFound;
}

StoreResult CloudStore::DeleteApps(const std::string& group, const std::vector<std::string>& names,
                                   int* deleted) {
  std::vector<std::string> blobs;
  *deleted = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found_blobs;
    bool done = InTransaction([&] {
      bool ok = true;
      for (const auto& name : names) {
        Stmt find(
            db_,
            "SELECT id, file_blob, icon_blob FROM apps WHERE group_name = ?1 AND app_name = ?2");
        find.Bind(1, group).Bind(2, name);
        if (!find.Row()) {
          ok = ok && find.ok();
          continue;
        }
        int64_t id = find.Int(0);
        found_blobs.push_back(find.Text(1));
        found_blobs.push_back(find.Text(2));
        Stmt del_b(db_, "DELETE FROM bindings WHERE app_id = ?1");
        Stmt del_a(db_, "DELETE FROM apps WHERE id = ?1");
        ok = ok && del_b.Bind(1, id).Run() && del_a.Bind(1, id).Run();
        if (ok) ++*deleted;
      }
      return ok;
    });
    if (!done) {
      *deleted = 0;
      return StoreResult::kFailed;
    }
    blobs = std::move(found_blobs);
  }
  for (const auto& b : blobs) RemoveBlob(b);
  return StoreResult::kOk;
}

StoreResult CloudStore::SetBindings(int64_t app_id, const std::vector<std::string>& users) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool done = InTransaction([&] {
    Stmt del(db_, "DELETE FROM bindings WHERE app_id = ?1");
    bool ok = del.Bind(1, app_id).Run();
    Stmt ins(db_,
             "INSERT OR IGNORE INTO bindings(app_id, user_name, auth_status) VALUES(?1, ?2, 1)");
    for (const auto& u : users) {
      if (!ok) break;
      ok = ins.Bind(1, app_id).Bind(2, u).Run();
      ins.Reset();
    }
    return ok;
  });
  return done ? StoreResult::kOk : StoreResult::kFailed;
}

StoreResult CloudStore::UnbindAll(int64_t app_id, int* deleted) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt del(db_, "DELETE FROM bindings WHERE app_id = ?1");
  if (!del.Bind(1, app_id).Run()) return StoreResult::kFailed;
  *deleted = sqlite3_changes(db_);
  return StoreResult::kOk;
}

StoreResult CloudStore::DeleteUsers(const std::string& group, const std::vector<std::string>& users,
                                    int* deleted) {
  std::lock_guard<std::mutex> lock(mutex_);
  *deleted = 0;
  bool done = InTransaction([&] {
    Stmt del(db_,
             "DELETE FROM bindings WHERE user_name = ?1 AND app_id IN"
             " (SELECT id FROM apps WHERE group_name = ?2)");
    for (const auto& u : users) {
      if (!del.Bind(1, u).Bind(2, group).Run()) return false;
      *deleted += sqlite3_changes(db_);
      del.Reset();
    }
    return true;
  });
  if (!done) {
    *deleted = 0;
    return StoreResult::kFailed;
  }
  return StoreResult::kOk;
}

std::vector<BindingRecord> CloudStore::Bindings(int64_t app_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<BindingRecord> out;
  Stmt s(db_,
         "SELECT id, app_id, user_name, auth_status FROM bindings WHERE app_id = ?1 ORDER BY id");
  s.Bind(1, app_id);
  while (s.Row()) {
    BindingRecord b;
    b.id = s.Int(0);
    b.app_id = s.Int(1);
    b.user_name = s.Text(2);
    b.auth_status = static_cast<int>(s.Int(3));
    out.push_back(std::move(b));
  }
  return out;
}

StoreResult CloudStore::SaveTunnels(const std::string& group, std::vector<TunnelRecord>* tunnels) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> ids;
  bool done = InTransaction([&] {
    bool ok = true;
    for (auto& t : *tunnels) {
      int64_t id = 0;
      if (t.id > 0) {
        Stmt up(
            db_,
            "UPDATE tunnels SET app_name = ?1, server_id = ?2, server_ip = ?3, client_ip = ?4,"
            " connection_type = ?5, encrypted = ?6, ports = ?7 WHERE id = ?8 AND group_name = ?9");
        up.Bind(1, t.app_name).Bind(2, t.server_id).Bind(3, t.server_ip).Bind(4, t.client_ip);
        up.Bind(5, t.connection_type).Bind(6, t.encrypted).Bind(7, PortsText(t.ports));
        up.Bind(8, t.id).Bind(9, group);
        ok = up.Run();
        if (ok && sqlite3_changes(db_) > 0) id = t.id;
      }
      // A new tunnel, or an id this group does not hold (another group's, or a lost one).
      if (ok && id == 0) {
        Stmt ins(db_,
                 "INSERT INTO tunnels(group_name, app_name, server_id, server_ip, client_ip,"
                 " connection_type, encrypted, ports) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        ins.Bind(1, group).Bind(2, t.app_name).Bind(3, t.server_id).Bind(4, t.server_ip);
        ins.Bind(5, t.client_ip).Bind(6, t.connection_type).Bind(7, t.encrypted);
        ins.Bind(8, PortsText(t.ports));
        ok = ins.Run();
        id = sqlite3_last_insert_rowid(db_);
      }
      if (!ok) break;
      ids.push_back(id);
    }
    return ok;
  });
  if (!done) return StoreResult::kFailed;
  for (size_t i = 0; i < tunnels->size(); ++i) {
    (*tunnels)[i].id = ids[i];
    (*tunnels)[i].group_name = group;
  }
  return StoreResult::kOk;
}

std::vector<TunnelRecord> CloudStore::Tunnels(const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TunnelRecord> out;
  Stmt s(db_,
         "SELECT id, group_name, app_name, server_id, server_ip, client_ip, connection_type,"
         " encrypted, ports FROM tunnels WHERE group_name = ?1 ORDER BY id");
  s.Bind(1, group);
  while (s.Row()) {
    TunnelRecord t;
    t.id = s.Int(0);
    t.group_name = s.Text(1);
    t.app_name = s.Text(2);
    t.server_id = s.Text(3);
    t.server_ip = s.Text(4);
    t.client_ip = s.Text(5);
    t.connection_type = s.Int(6);
    t.encrypted = s.Int(7);
    t.ports = ParsePorts(s.Text(8));
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace zelt::cloudd
