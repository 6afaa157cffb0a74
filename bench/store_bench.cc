// Cost of the local store's one-connection-per-operation design: opening a keyed connection,
// listing tunnels (with the cache merge) and saving one tunnel; and the plain-SQLite reference
// that GetTunnelList is held against: the same rows read from an unencrypted copy of the table
// on one connection that stays open.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session/user.h"
#include "store/cpp_sqlite3.h"

// The few SQLite calls of the reference, served by the SQLite inside the client library (the
// benchmark target does not see its header).
extern "C" {
int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs);
int sqlite3_close(sqlite3* db);
int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                       const char** tail);
int sqlite3_bind_text(sqlite3_stmt* stmt, int index, const char* text, int bytes,
                      void (*destructor)(void*));
int sqlite3_step(sqlite3_stmt* stmt);
int sqlite3_finalize(sqlite3_stmt* stmt);
const unsigned char* sqlite3_column_text(sqlite3_stmt* stmt, int col);
int sqlite3_column_bytes(sqlite3_stmt* stmt, int col);
long long sqlite3_column_int64(sqlite3_stmt* stmt, int col);
int sqlite3_column_int(sqlite3_stmt* stmt, int col);
}

namespace {

namespace fs = std::filesystem;

// Removes the benchmark's folders when the program ends.
struct BenchRoot {
  fs::path path = fs::temp_directory_path() / ("zelt-store-bench-" + std::to_string(getpid()));
  ~BenchRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
BenchRoot g_root;

// A fresh application-data folder per benchmark, so every run starts from an empty database.
std::unique_ptr<User> FreshUser(const std::string& name) {
  fs::path appdata = g_root.path / name;
  fs::remove_all(appdata);
  fs::create_directories(appdata / "ZELT-RDS");
  setenv("ZELT_APPDATA", appdata.c_str(), 1);
  auto user = std::make_unique<User>();
  user->SetGroup(L"group");
  user->SetUsername(L"user");
  user->InitDB();
  user->UpdateDB();
  return user;
}

void AddTunnels(User& user, int count) {
  for (int i = 0; i < count; ++i) {
    user.SaveTunnelInfo(L"group", L"user", L"tunnel " + std::to_wstring(i), L"peer", L"127.0.0.1",
                        L"[3389,22]", L"127.0.0.1", L"[13389,10022]", 0, 0, 0);
  }
}

void BM_OpenKeyedConnection(benchmark::State& state) {
  auto user = FreshUser("open");
  for (auto _ : state) {
    CppSQLite3DB db;
    db.open(user->db_path().c_str());
    benchmark::DoNotOptimize(db.tableExists("tb_yx_tunnel"));
    db.close();
  }
}
BENCHMARK(BM_OpenKeyedConnection);

void BM_GetTunnelList(benchmark::State& state) {
  auto user = FreshUser("list" + std::to_string(state.range(0)));
  AddTunnels(*user, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = user->GetTunnelList(L"group", L"user");
    if (list.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("short list");
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetTunnelList)->Arg(1)->Arg(100)->Arg(1000);

// An unencrypted copy of the user's tunnel table, with the same definition and index.
std::string PlainCopy(User& user, const std::string& name) {
  const std::string path = (g_root.path / (name + "-plain.db")).string();
  fs::remove(path);
  CppSQLite3DB keyed, plain;
  keyed.open(user.db_path().c_str());
  plain.openUtf8(path, "");
  CppSQLite3Query ddl = keyed.execQuery(
      "SELECT sql FROM sqlite_master WHERE tbl_name = 'tb_yx_tunnel' AND sql IS NOT NULL "
      "ORDER BY type DESC;");  // the table before its index
  for (; !ddl.eof(); ddl.nextRow()) plain.execDML(ddl.getStringField(0).c_str());
  ddl.finalize();
  plain.execDML("BEGIN;");
  CppSQLite3Query row = keyed.execQuery("SELECT * FROM tb_yx_tunnel;");
  for (; !row.eof(); row.nextRow()) {
    std::string insert = "INSERT INTO tb_yx_tunnel VALUES(";
    for (int c = 0; c < row.numFields(); ++c) {
      insert += c ? ", ?" : "?";
    }
    CppSQLite3Statement statement = plain.compileStatement((insert + ");").c_str());
    for (int c = 0; c < row.numFields(); ++c) {
      if (row.fieldIsNull(c)) {
        statement.bindNull(c + 1);
      } else {
        statement.bind(c + 1, row.getStringField(c));
      }
    }
    statement.execDML();
  }
  row.finalize();
  plain.execDML("COMMIT;");
  return path;
}

// What a plain SQLite program reads per row: the texts as UTF-8 and the numbers.
struct PlainRow {
  long long id = 0, cloud_id = 0;
  std::string tunnel_name, server_id, server_addr, server_port, client_addr, client_port;
  int tunnel_type = 0, tunnel_encrypt = 0, status = 0;
};

std::string Text(sqlite3_stmt* stmt, int col) {
  const unsigned char* text = sqlite3_column_text(stmt, col);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(stmt, col)))
              : std::string();
}

void BM_PlainSqliteTunnelList(benchmark::State& state) {
  const std::string name = "plain" + std::to_string(state.range(0));
  auto user = FreshUser(name);
  AddTunnels(*user, static_cast<int>(state.range(0)));
  const std::string path = PlainCopy(*user, name);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, 2 /* SQLITE_OPEN_READWRITE */, nullptr) != 0) {
    state.SkipWithError("cannot open the plain copy");
    return;
  }
  for (auto _ : state) {
    std::vector<PlainRow> list;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, tunnel_name, server_id, server_addr, server_port, client_addr, "
                       "client_port, tunnel_type, tunnel_encrypt, status, cloud_id FROM "
                       "tb_yx_tunnel WHERE groupname = ? AND username = ? ORDER BY id ASC;",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "group", -1, nullptr);
    sqlite3_bind_text(stmt, 2, "user", -1, nullptr);
    while (sqlite3_step(stmt) == 100 /* SQLITE_ROW */) {
      PlainRow row;
      row.id = sqlite3_column_int64(stmt, 0);
      row.tunnel_name = Text(stmt, 1);
      row.server_id = Text(stmt, 2);
      row.server_addr = Text(stmt, 3);
      row.server_port = Text(stmt, 4);
      row.client_addr = Text(stmt, 5);
      row.client_port = Text(stmt, 6);
      row.tunnel_type = sqlite3_column_int(stmt, 7);
      row.tunnel_encrypt = sqlite3_column_int(stmt, 8);
      row.status = sqlite3_column_int(stmt, 9);
      row.cloud_id = sqlite3_column_int64(stmt, 10);
      list.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (list.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("short list");
    benchmark::DoNotOptimize(list.data());
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSqliteTunnelList)->Arg(1)->Arg(100)->Arg(1000);

void BM_SaveTunnelInfo(benchmark::State& state) {
  auto user = FreshUser("save");
  int64_t i = 0;
  for (auto _ : state) {
    if (!user->SaveTunnelInfo(L"group", L"user", L"tunnel " + std::to_wstring(i++), L"peer",
                              L"127.0.0.1", L"[3389]", L"127.0.0.1", L"[13389]", 0, 0, 0))
      state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveTunnelInfo);

}  // namespace
