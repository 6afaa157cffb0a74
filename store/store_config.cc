#include "store/store_config.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"

namespace zelt::store {
namespace {

constexpr int kBusyTimeoutMillis = 60000;
std::atomic<int> g_busy_timeout_ms{kBusyTimeoutMillis};

}  // namespace

std::string DatabaseKey() {
  return unicode2utf8(GetVantorConfig(common::kSettingsSection, L"DatabaseKey", L"qvro_5820413"));
}

std::wstring DefaultSyncPassword() {
  return GetVantorConfig(common::kSettingsSection, L"SyncPassword", L"QWPL_908172");
}

int BusyTimeoutMillis() { return g_busy_timeout_ms.load(std::memory_order_relaxed); }

void SetBusyTimeoutForTesting(int millis) {
  g_busy_timeout_ms.store(millis, std::memory_order_relaxed);
}

void DebugOutput(const std::string& text) {
  static std::mutex out_mutex;
  std::lock_guard<std::mutex> lock(out_mutex);
  std::fputs(text.c_str(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace zelt::store
