// Cost of the local store's one-connection-per-operation design: opening a keyed connection,
// listing tunnels (with the cache merge) and saving one tunnel.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "session/user.h"
#include "store/cpp_sqlite3.h"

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
