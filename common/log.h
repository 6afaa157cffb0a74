// The monthly log file "<appdata>/ZELT-RDS/Log/zelt_client_YYYY_MM.log" (zelt_server_ in the
// server library). Each entry is opened, appended and closed; any thread may write; "\n" in an
// entry is stored as CR LF.
#pragma once

#include <cstdint>
#include <string>

void CreateSoftwareLog(std::string text);

namespace zelt::common {
// Path of the log file for the month of `now` (seconds since 1970).
std::wstring LogFilePath(std::int64_t now);
// CreateSoftwareLog as if the current time were `now`.
void WriteLogEntryAt(const std::string& text, std::int64_t now);
}  // namespace zelt::common
