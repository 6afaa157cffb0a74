// The values that differ between the client and the server library, chosen at compile time by
// ZELT_SERVER_LIB. Plain constants; any thread may read them.
#pragma once

namespace zelt::common {

#if defined(ZELT_SERVER_LIB)
inline constexpr bool kIsServerLib = true;
// Monthly log file name inside "<appdata>/ZELT-RDS/Log"; %s is the year and month "YYYY_MM".
inline constexpr const wchar_t* kLogFileNamePattern = L"zelt_server_%s.log";
// CreateRandomPort returns kRandomPortBase + rand() % kRandomPortSpan.
inline constexpr int kRandomPortBase = 18000;
// Session database below the application-data folder.
inline constexpr const char* kDbFile = "/ZELT-RDS/zelt_server.db";
#else
inline constexpr bool kIsServerLib = false;
inline constexpr const wchar_t* kLogFileNamePattern = L"zelt_client_%s.log";
inline constexpr int kRandomPortBase = 19000;
inline constexpr const char* kDbFile = "/ZELT-RDS/zelt_client.db";
#endif
inline constexpr int kRandomPortSpan = 1000;

// Folder below the roaming application-data folder that holds settings, databases and log.
inline constexpr const wchar_t* kProgramFolderName = L"ZELT-RDS";
inline constexpr const wchar_t* kLogFolderName = L"Log";
inline constexpr const wchar_t* kConfigFileName = L"config.ini";
inline constexpr const wchar_t* kTaskFileName = L"task.ini";
inline constexpr const wchar_t* kSettingsSection = L"Settings";

// Setting (section "Settings" of config.ini) naming the network time server, "host" or
// "host:port", and its default: a public NTP server address.
inline constexpr const wchar_t* kNtpServerKey = L"NtpServer";
inline constexpr const wchar_t* kDefaultNtpServer = L"162.159.200.123";

}  // namespace zelt::common
