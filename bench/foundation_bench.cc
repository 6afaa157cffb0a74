// Costs of the foundation's platform pieces: registry hive reads and writes (each write is an
// atomic, synced rewrite), profile-file reads and writes, and code-page conversions.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace {

// The places on disk point at a fresh folder, removed again at exit.
struct TempPlaces {
  std::string dir;
  TempPlaces() {
    char tmpl[] = "/tmp/zelt-bench-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    setenv("ZELT_REGISTRY", (dir + "/registry").c_str(), 1);
    setenv("ZELT_APPDATA", dir.c_str(), 1);
  }
  ~TempPlaces() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

const std::string& BenchDir() {
  static TempPlaces places;
  return places.dir;
}

HKEY OpenBenchKey() {
  BenchDir();
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr);
  return key;
}

void BM_RegistrySetDword(benchmark::State& state) {
  HKEY key = OpenBenchKey();
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    RegSetValueExW(key, L"Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
  }
  RegCloseKey(key);
}
BENCHMARK(BM_RegistrySetDword);

void BM_RegistryQueryDword(benchmark::State& state) {
  HKEY key = OpenBenchKey();
  DWORD v = 1;
  RegSetValueExW(key, L"Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
  for (auto _ : state) {
    DWORD type = 0, size = sizeof v;
    benchmark::DoNotOptimize(
        RegQueryValueExW(key, L"Counter", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_RegistryQueryDword);

void BM_ProfileRead(benchmark::State& state) {
  std::wstring file = zelt::platform::Utf8ToWide(BenchDir() + "/config.ini");
  WritePrivateProfileStringW(L"Settings", L"Startup", L"on", file.c_str());
  wchar_t buf[260];
  for (auto _ : state)
    benchmark::DoNotOptimize(
        GetPrivateProfileStringW(L"Settings", L"Startup", L"Default", buf, 260, file.c_str()));
}
BENCHMARK(BM_ProfileRead);

void BM_ProfileWrite(benchmark::State& state) {
  std::wstring file = zelt::platform::Utf8ToWide(BenchDir() + "/config.ini");
  bool on = false;
  for (auto _ : state) {
    on = !on;
    WritePrivateProfileStringW(L"Settings", L"Startup", on ? L"on" : L"off", file.c_str());
  }
}
BENCHMARK(BM_ProfileWrite);

void BM_Utf8ToWide(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 256; ++i) text += "abc \xE4\xB8\xAD\xE6\x96\x87 ";
  for (auto _ : state) benchmark::DoNotOptimize(zelt::platform::Utf8ToWide(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToWide);

void BM_WideToGbk(benchmark::State& state) {
  setenv("ZELT_ANSI_CODEPAGE", "GBK", 1);
  std::wstring text;
  for (int i = 0; i < 256; ++i) text += L"abc 中文 ";
  for (auto _ : state) benchmark::DoNotOptimize(zelt::platform::WideToAnsi(text));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  unsetenv("ZELT_ANSI_CODEPAGE");
}
BENCHMARK(BM_WideToGbk);

}  // namespace
