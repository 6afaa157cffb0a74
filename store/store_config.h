// Values the local store takes from the settings file instead of the code, the busy time-out
// of every connection, and the debugger output that database errors go to. Thread-safe.
#pragma once

#include <string>

namespace zelt::store {

// The key all databases shared before each got its own: "DatabaseKey" in section "Settings" of
// config.ini, default "qvro_5820413". Read only to open such an old file and re-key it.
std::string DatabaseKey();

// The cloud-sync password seeded into tb_yx_sync: "SyncPassword", default "QWPL_908172".
std::wstring DefaultSyncPassword();

// 60000 ms; tests may shorten it so a locked database fails fast.
int BusyTimeoutMillis();
void SetBusyTimeoutForTesting(int millis);

// One line on the debugger output (stderr here); a line feed is added when missing.
void DebugOutput(const std::string& text);

}  // namespace zelt::store
