// The PostgreSQL kind of CloudStore: everything, files included (bytea), lives in the
// database, so several zelt-cloudd processes can serve one deployment. A pool of connections,
// each with every statement prepared once; each read is one statement (one snapshot) that
// also returns the group's change number, and each write raises that number in its own
// transaction, so a process never serves an answer another process has made stale.

#include <libpq-fe.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "services/cloudd/store.h"

namespace zelt::cloudd {
namespace {

const char kSchema[] =
    "SELECT pg_advisory_lock(7364529018);"
    "CREATE TABLE IF NOT EXISTS cloudd_apps("
    " id BIGSERIAL PRIMARY KEY,"
    " group_name TEXT NOT NULL, app_name TEXT NOT NULL,"
    " custom_app_name TEXT NOT NULL DEFAULT '',"
    " file_name TEXT NOT NULL, file_suffix TEXT NOT NULL, file_md5 TEXT NOT NULL,"
    " file_size BIGINT NOT NULL, file_data BYTEA NOT NULL, icon_data BYTEA,"
    " created BIGINT NOT NULL, updated BIGINT NOT NULL,"
    " UNIQUE(group_name, app_name));"
    "CREATE TABLE IF NOT EXISTS cloudd_bindings("
    " id BIGSERIAL PRIMARY KEY,"
    " app_id BIGINT NOT NULL REFERENCES cloudd_apps(id) ON DELETE CASCADE,"
    " user_name TEXT NOT NULL, auth_status INTEGER NOT NULL DEFAULT 1,"
    " UNIQUE(app_id, user_name));"
    "CREATE INDEX IF NOT EXISTS cloudd_bindings_user ON cloudd_bindings(user_name, app_id);"
    "CREATE TABLE IF NOT EXISTS cloudd_tunnels("
    " id BIGSERIAL PRIMARY KEY,"
    " group_name TEXT NOT NULL, app_name TEXT NOT NULL,"
    " server_id TEXT NOT NULL, server_ip TEXT NOT NULL, client_ip TEXT NOT NULL,"
    " connection_type BIGINT NOT NULL, encrypted BIGINT NOT NULL, ports TEXT NOT NULL);"
    // Tunnel lists of databases made before they had an owner stay the group's.
    "ALTER TABLE cloudd_tunnels ADD COLUMN IF NOT EXISTS owner TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX IF NOT EXISTS cloudd_tunnels_group ON cloudd_tunnels(group_name, id);"
    "CREATE TABLE IF NOT EXISTS cloudd_generations("
    " group_name TEXT PRIMARY KEY, gen BIGINT NOT NULL);"
    "SELECT pg_advisory_unlock(7364529018);";

// The group's change number as a one-row table, joined to every read so that number and
// rows come from one snapshot; an empty read still returns that one row.
#define GEN_ROW                                                                              \
  "(SELECT COALESCE((SELECT gen FROM cloudd_generations WHERE group_name = $1), 0) AS gen) " \
  "g"

enum Statement {
  kGen,
  kBump,
  kListGroup,
  kListUser,
  kBindings,
  kTunnels,
  kFileData,
  kIconData,
  kFindApp,
  kPutApp,
  kPutIcon,
  kRename,
  kDeleteApp,
  kAppId,
  kDeleteBindings,
  kBind,
  kDeleteUser,
  kUpdateTunnel,
  kInsertTunnel,
  kStatementCount
};

#define APP_COLUMNS                                                                 \
  "a.id, a.group_name, a.app_name, a.custom_app_name, a.file_name, a.file_suffix, " \
  "a.file_md5, a.file_size"

const char* const kSql[kStatementCount] = {
    "SELECT gen FROM " GEN_ROW,
    "INSERT INTO cloudd_generations(group_name, gen) VALUES($1, 1)"
    " ON CONFLICT (group_name) DO UPDATE SET gen = cloudd_generations.gen + 1",
    "SELECT g.gen, " APP_COLUMNS ", a.icon_data IS NOT NULL FROM " GEN_ROW
    " LEFT JOIN cloudd_apps a ON a.group_name = $1 ORDER BY a.id",
    "SELECT g.gen, " APP_COLUMNS ", a.icon_data IS NOT NULL FROM " GEN_ROW
    " LEFT JOIN (cloudd_apps a JOIN cloudd_bindings b ON b.app_id = a.id)"
    " ON a.group_name = $1 AND b.user_name = $2 ORDER BY a.id",
    "SELECT g.gen, b.id, b.app_id, b.user_name, b.auth_status FROM " GEN_ROW
    " LEFT JOIN (cloudd_bindings b JOIN cloudd_apps a ON a.id = b.app_id)"
    " ON a.group_name = $1 AND a.app_name = $2 ORDER BY b.id",
    "SELECT g.gen, t.id, t.group_name, t.app_name, t.server_id, t.server_ip, t.client_ip,"
    " t.connection_type, t.encrypted, t.ports FROM " GEN_ROW
    " LEFT JOIN cloudd_tunnels t ON t.group_name = $1 AND ($2::int = 0 OR t.owner = $3)"
    " ORDER BY t.id",
    "SELECT g.gen, a.file_data FROM " GEN_ROW
    " LEFT JOIN cloudd_apps a ON a.group_name = $1 AND a.app_name = $2",
    "SELECT g.gen, a.icon_data FROM " GEN_ROW
    " LEFT JOIN cloudd_apps a ON a.group_name = $1 AND a.id = $2::bigint",
    "SELECT " APP_COLUMNS " FROM cloudd_apps a WHERE a.group_name = $1 AND a.app_name = $2",
    "INSERT INTO cloudd_apps AS a(group_name, app_name, file_name, file_suffix, file_md5,"
    " file_size, file_data, created, updated) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $8)"
    " ON CONFLICT (group_name, app_name) DO UPDATE SET file_name = EXCLUDED.file_name,"
    " file_suffix = EXCLUDED.file_suffix, file_md5 = EXCLUDED.file_md5,"
    " file_size = EXCLUDED.file_size, file_data = EXCLUDED.file_data,"
    " updated = EXCLUDED.updated RETURNING " APP_COLUMNS,
    "UPDATE cloudd_apps SET icon_data = $1, updated = $2 WHERE group_name = $3 AND id = $4",
    "UPDATE cloudd_apps SET custom_app_name = $1, updated = $2"
    " WHERE group_name = $3 AND id = $4",
    "DELETE FROM cloudd_apps WHERE group_name = $1 AND app_name = $2",
    "SELECT id FROM cloudd_apps WHERE group_name = $1 AND app_name = $2 FOR UPDATE",
    "DELETE FROM cloudd_bindings WHERE app_id = $1",
    "INSERT INTO cloudd_bindings(app_id, user_name, auth_status) VALUES($1, $2, 1)"
    " ON CONFLICT DO NOTHING",
    "DELETE FROM cloudd_bindings WHERE user_name = $2 AND app_id IN"
    " (SELECT id FROM cloudd_apps WHERE group_name = $1)",
    "UPDATE cloudd_tunnels SET app_name = $1, server_id = $2, server_ip = $3, client_ip = $4,"
    " connection_type = $5, encrypted = $6, ports = $7"
    " WHERE id = $8 AND group_name = $9 AND ($10::int = 0 OR owner = $11)",
    "INSERT INTO cloudd_tunnels(group_name, app_name, server_id, server_ip, client_ip,"
    " connection_type, encrypted, ports, owner) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9)"
    " RETURNING id",
};

// Statement parameters: texts, numbers as text, and binary values (bytea).
class Params {
 public:
  Params& Text(std::string_view v) { return Add(v, 0); }
  Params& Int(int64_t v) {
    owned_.push_back(std::to_string(v));
    return Add(owned_.back(), 0);
  }
  Params& Binary(std::string_view v) { return Add(v, 1); }

  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  Params& Add(std::string_view v, int format) {
    values_.push_back(v.data() ? v.data() : "");
    lengths_.push_back(static_cast<int>(v.size()));
    formats_.push_back(format);
    return *this;
  }
  std::deque<std::string> owned_;  // stable addresses
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  bool ok() const {
    ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
  }
  int rows() const { return PQntuples(r_); }
  bool Null(int row, int col) const { return PQgetisnull(r_, row, col); }
  std::string_view View(int row, int col) const {
    return std::string_view(PQgetvalue(r_, row, col),
                            static_cast<size_t>(PQgetlength(r_, row, col)));
  }
  std::string Text(int row, int col) const { return std::string(View(row, col)); }
  int64_t Int(int row, int col) const {
    return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10);
  }
  bool Bool(int row, int col) const { return View(row, col) == "t"; }
  int changed() const { return std::atoi(PQcmdTuples(r_)); }

 private:
  PGresult* r_;
};

// One connection with every statement prepared.
class Conn {
 public:
  static std::unique_ptr<Conn> Open(const std::string& url, std::string* error) {
    PGconn* c = PQconnectdb(url.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      *error = std::string("cannot connect to the database: ") + PQerrorMessage(c);
      PQfinish(c);
      return nullptr;
    }
    auto conn = std::unique_ptr<Conn>(new Conn(c));
    PQsetClientEncoding(c, "UTF8");
    return conn;
  }
  ~Conn() { PQfinish(conn_); }

  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
  std::string error() const { return PQerrorMessage(conn_); }

  bool Prepare(std::string* error) {
    for (int i = 0; i < kStatementCount; ++i) {
      Result r(PQprepare(conn_, ("s" + std::to_string(i)).c_str(), kSql[i], 0, nullptr));
      if (!r.ok()) {
        *error = "cannot prepare a statement: " + this->error();
        return false;
      }
    }
    return true;
  }

  Result Exec(const char* sql) { return Result(PQexec(conn_, sql)); }
  // `binary`: the results come in binary form (used for file contents).
  Result Run(Statement s, const Params& p, bool binary = false) {
    static const std::string* const kNames = [] {
      auto* names = new std::string[kStatementCount];
      for (int i = 0; i < kStatementCount; ++i) names[i] = "s" + std::to_string(i);
      return names;
    }();
    return Result(PQexecPrepared(conn_, kNames[s].c_str(), p.count(), p.values(), p.lengths(),
                                 p.formats(), binary ? 1 : 0));
  }

  // Runs `work` in one transaction: committed when it returns true, else rolled back.
  template <typename Work>
  bool InTransaction(Work&& work) {
    if (!Exec("BEGIN").ok()) return false;
    if (work() && Exec("COMMIT").ok()) return true;
    Exec("ROLLBACK");
    return false;
  }

 private:
  explicit Conn(PGconn* c) : conn_(c) {}
  PGconn* conn_;
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The change number in the first column of a read's first row.
uint64_t GenOf(const Result& r) { return r.rows() > 0 ? static_cast<uint64_t>(r.Int(0, 0)) : 0; }

// Binary bigint column (network order), for the file reads made in binary form.
uint64_t BinaryGen(const Result& r) {
  std::string_view v = r.View(0, 0);
  uint64_t out = 0;
  for (unsigned char c : v) out = (out << 8) | c;
  return out;
}

class PostgresStore : public CloudStore {
 public:
  explicit PostgresStore(std::string url) : url_(std::move(url)) {}

  bool Init(std::string* error) {
    std::unique_ptr<Conn> c = Conn::Open(url_, error);
    if (!c) return false;
    if (!c->Exec(kSchema).ok()) {
      *error = "cannot create the tables: " + c->error();
      return false;
    }
    if (!c->Prepare(error)) return false;
    idle_.push_back(std::move(c));
    return true;
  }

  bool LocalGenerations() const override { return false; }

  StoreResult Generation(const std::string& group, uint64_t* gen) override {
    Lease c(this);
    if (!c) return StoreResult::kFailed;
    Result r = c->Run(kGen, Params().Text(group));
    if (!r.ok()) return StoreResult::kFailed;
    *gen = GenOf(r);
    return StoreResult::kOk;
  }

  StoreResult ListApps(const std::string& group, const std::string* user, const AppRowSink& sink,
                       uint64_t* gen) override {
    Params p;
    p.Text(group);
    if (user) p.Text(*user);
    return ReadRows(user ? kListUser : kListGroup, p, gen, [&](const Result& r, int i) {
      AppRow a = RowAt(r, i, 1);
      a.has_icon = r.Bool(i, 9);
      sink(a);
    });
  }

  StoreResult ListBindings(const std::string& group, const std::string& app_name,
                           std::vector<BindingRecord>* out, uint64_t* gen) override {
    return ReadRows(kBindings, Params().Text(group).Text(app_name), gen,
                    [&](const Result& r, int i) {
                      BindingRecord b;
                      b.id = r.Int(i, 1);
                      b.app_id = r.Int(i, 2);
                      b.user_name = r.Text(i, 3);
                      b.auth_status = static_cast<int>(r.Int(i, 4));
                      out->push_back(std::move(b));
                    });
  }

  StoreResult ListTunnels(const std::string& group, const std::string* owner,
                          std::vector<TunnelRecord>* out, uint64_t* gen) override {
    const std::string owner_name = owner ? *owner : "";
    Params p;
    p.Text(group).Int(owner != nullptr).Text(owner_name);
    return ReadRows(kTunnels, p, gen, [&](const Result& r, int i) {
      TunnelRecord t;
      t.id = r.Int(i, 1);
      t.group_name = r.Text(i, 2);
      t.app_name = r.Text(i, 3);
      t.server_id = r.Text(i, 4);
      t.server_ip = r.Text(i, 5);
      t.client_ip = r.Text(i, 6);
      t.connection_type = r.Int(i, 7);
      t.encrypted = r.Int(i, 8);
      t.ports = ParsePorts(r.View(i, 9));
      out->push_back(std::move(t));
    });
  }

  StoreResult ReadFile(const std::string& group, const std::string& app_name, FileBody* out,
                       uint64_t* gen) override {
    return ReadData(kFileData, Params().Text(group).Text(app_name), out, gen);
  }

  StoreResult ReadIcon(const std::string& group, int64_t id, FileBody* out,
                       uint64_t* gen) override {
    return ReadData(kIconData, Params().Text(group).Int(id), out, gen);
  }

  StoreResult FindApp(const std::string& group, const std::string& app_name,
                      AppRecord* out) override {
    Lease c(this);
    if (!c) return StoreResult::kFailed;
    Result r = c->Run(kFindApp, Params().Text(group).Text(app_name));
    if (!r.ok()) return StoreResult::kFailed;
    if (r.rows() == 0) return StoreResult::kNotFound;
    *out = ReadRecord(r, 0);
    return StoreResult::kOk;
  }

  StoreResult PutApp(const std::string& group, const std::string& app_name,
                     const std::string& file_name, const std::string& file_suffix, TempFile* file,
                     AppRecord* out) override {
    std::string bytes;
    if (!file->ReadAll(&bytes)) return StoreResult::kFailed;
    return Write(group, [&](Conn& c) {
      Params p;
      p.Text(group).Text(app_name).Text(file_name).Text(file_suffix).Text(file->md5());
      p.Int(static_cast<int64_t>(bytes.size())).Binary(bytes).Int(Now());
      Result r = c.Run(kPutApp, p);
      if (!r.ok() || r.rows() != 1) return StoreResult::kFailed;
      *out = ReadRecord(r, 0);
      return StoreResult::kOk;
    });
  }

  StoreResult PutIcon(const std::string& group, int64_t id, TempFile* file) override {
    std::string bytes;
    if (!file->ReadAll(&bytes)) return StoreResult::kFailed;
    return Write(group, [&](Conn& c) {
      Result r = c.Run(kPutIcon, Params().Binary(bytes).Int(Now()).Text(group).Int(id));
      if (!r.ok()) return StoreResult::kFailed;
      return r.changed() > 0 ? StoreResult::kOk : StoreResult::kNotFound;
    });
  }

  StoreResult Rename(const std::string& group, int64_t id,
                     const std::string& custom_name) override {
    return Write(group, [&](Conn& c) {
      Result r = c.Run(kRename, Params().Text(custom_name).Int(Now()).Text(group).Int(id));
      if (!r.ok()) return StoreResult::kFailed;
      return r.changed() > 0 ? StoreResult::kOk : StoreResult::kNotFound;
    });
  }

  StoreResult DeleteApps(const std::string& group, const std::vector<std::string>& names,
                         int* deleted) override {
    return DeleteEach(group, kDeleteApp, names, deleted);
  }

  StoreResult SetBindings(const std::string& group, const std::string& app_name,
                          const std::vector<std::string>& users, int* removed) override {
    return Write(group, [&](Conn& c) {
      int64_t id = 0;
      if (StoreResult found = AppId(c, group, app_name, &id); found != StoreResult::kOk) {
        return found;
      }
      Result r = c.Run(kDeleteBindings, Params().Int(id));
      if (!r.ok()) return StoreResult::kFailed;
      *removed = r.changed();
      for (const auto& u : users) {
        if (!c.Run(kBind, Params().Int(id).Text(u)).ok()) return StoreResult::kFailed;
      }
      return StoreResult::kOk;
    });
  }

  StoreResult DeleteUsers(const std::string& group, const std::vector<std::string>& users,
                          int* deleted) override {
    return DeleteEach(group, kDeleteUser, users, deleted);
  }

  StoreResult SaveTunnels(const std::string& group, const std::string* owner,
                          std::vector<TunnelRecord>* tunnels) override {
    std::vector<int64_t> ids;
    const std::string owner_name = owner ? *owner : "";
    StoreResult result = Write(group, [&](Conn& c) {
      ids.clear();
      for (const auto& t : *tunnels) {
        int64_t id = 0;
        const std::string ports = PortsText(t.ports);
        if (t.id > 0) {
          Params p;
          p.Text(t.app_name).Text(t.server_id).Text(t.server_ip).Text(t.client_ip);
          p.Int(t.connection_type).Int(t.encrypted).Text(ports).Int(t.id).Text(group);
          p.Int(owner != nullptr).Text(owner_name);
          Result r = c.Run(kUpdateTunnel, p);
          if (!r.ok()) return StoreResult::kFailed;
          if (r.changed() > 0) id = t.id;
        }
        // A new tunnel, or an id this group does not hold (another group's, or a lost one).
        if (id == 0) {
          Params p;
          p.Text(group).Text(t.app_name).Text(t.server_id).Text(t.server_ip).Text(t.client_ip);
          p.Int(t.connection_type).Int(t.encrypted).Text(ports).Text(owner_name);
          Result r = c.Run(kInsertTunnel, p);
          if (!r.ok() || r.rows() != 1) return StoreResult::kFailed;
          id = r.Int(0, 0);
        }
        ids.push_back(id);
      }
      return StoreResult::kOk;
    });
    if (result != StoreResult::kOk) return result;
    for (size_t i = 0; i < tunnels->size(); ++i) {
      (*tunnels)[i].id = ids[i];
      (*tunnels)[i].group_name = group;
    }
    return StoreResult::kOk;
  }

 private:
  // A connection for the length of one call, returned to the pool unless it broke.
  class Lease {
   public:
    explicit Lease(PostgresStore* store) : store_(store) {
      {
        std::lock_guard<std::mutex> lock(store_->mutex_);
        if (!store_->idle_.empty()) {
          conn_ = std::move(store_->idle_.back());
          store_->idle_.pop_back();
        }
      }
      std::string error;
      if (!conn_ || !conn_->healthy()) {
        conn_ = Conn::Open(store_->url_, &error);
        if (conn_ && !conn_->Prepare(&error)) conn_.reset();
      }
    }
    ~Lease() {
      if (!conn_ || !conn_->healthy()) return;
      std::lock_guard<std::mutex> lock(store_->mutex_);
      store_->idle_.push_back(std::move(conn_));
    }
    explicit operator bool() const { return conn_ != nullptr; }
    Conn* operator->() { return conn_.get(); }
    Conn& operator*() { return *conn_; }

   private:
    PostgresStore* store_;
    std::unique_ptr<Conn> conn_;
  };

  // The application columns of a row, from column `first` on.
  static AppRow RowAt(const Result& r, int row, int first) {
    AppRow a;
    a.id = r.Int(row, first);
    a.group_name = r.View(row, first + 1);
    a.app_name = r.View(row, first + 2);
    a.custom_app_name = r.View(row, first + 3);
    a.file_name = r.View(row, first + 4);
    a.file_suffix = r.View(row, first + 5);
    a.file_md5 = r.View(row, first + 6);
    a.file_size = r.Int(row, first + 7);
    return a;
  }

  static AppRecord ReadRecord(const Result& r, int row) { return ToRecord(RowAt(r, row, 0)); }

  // One read whose rows carry the change number first and the record from column 1 on (none
  // for the single row of an empty read); `each` gets every record row.
  template <typename Each>
  StoreResult ReadRows(Statement s, const Params& p, uint64_t* gen, Each&& each) {
    Lease c(this);
    if (!c) return StoreResult::kFailed;
    Result r = c->Run(s, p);
    if (!r.ok()) return StoreResult::kFailed;
    *gen = GenOf(r);
    for (int i = 0; i < r.rows(); ++i) {
      if (!r.Null(i, 1)) each(r, i);
    }
    return StoreResult::kOk;
  }

  // Runs `s` (group, value) for each value in one write; *deleted counts the rows removed.
  StoreResult DeleteEach(const std::string& group, Statement s,
                         const std::vector<std::string>& values, int* deleted) {
    *deleted = 0;
    StoreResult result = Write(group, [&](Conn& c) {
      for (const auto& v : values) {
        Result r = c.Run(s, Params().Text(group).Text(v));
        if (!r.ok()) return StoreResult::kFailed;
        *deleted += r.changed();
      }
      return StoreResult::kOk;
    });
    if (result != StoreResult::kOk) *deleted = 0;
    return result;
  }

  static StoreResult AppId(Conn& c, const std::string& group, const std::string& name,
                           int64_t* id) {
    Result r = c.Run(kAppId, Params().Text(group).Text(name));
    if (!r.ok()) return StoreResult::kFailed;
    if (r.rows() == 0) return StoreResult::kNotFound;
    *id = r.Int(0, 0);
    return StoreResult::kOk;
  }

  StoreResult ReadData(Statement s, const Params& p, FileBody* out, uint64_t* gen) {
    Lease c(this);
    if (!c) return StoreResult::kFailed;
    Result r = c->Run(s, p, true);
    if (!r.ok() || r.rows() != 1) return StoreResult::kFailed;
    *gen = BinaryGen(r);
    if (r.Null(0, 1)) return StoreResult::kNotFound;
    out->bytes = std::make_shared<const std::string>(r.View(0, 1));
    return StoreResult::kOk;
  }

  // One write transaction that first raises the group's change number (which also orders the
  // writers of one group).
  template <typename Work>
  StoreResult Write(const std::string& group, Work&& work) {
    Lease c(this);
    if (!c) return StoreResult::kFailed;
    StoreResult result = StoreResult::kFailed;
    bool committed = (*c).InTransaction([&] {
      if (!c->Run(kBump, Params().Text(group)).ok()) return false;
      result = work(*c);
      return result == StoreResult::kOk;
    });
    if (result == StoreResult::kOk && !committed) return StoreResult::kFailed;
    return result;
  }

  const std::string url_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<CloudStore> OpenPostgresStore(const std::string& url, const StoreLog& log,
                                              std::string* error) {
  auto store = std::make_unique<PostgresStore>(url);
  if (!store->Init(error)) return nullptr;
  (void)log;  // files live in the database: nothing on disk to sweep
  return store;
}

}  // namespace zelt::cloudd
