// Everything that differs between the client and the server library, chosen at compile time by
// ZELT_SERVER_LIB (set for the server library and whatever links it): file names, the random
// port range and the numbers of the window messages each library sends to its program. Plain
// constants; any thread may read them. Values that do not differ stay with their own code.
#pragma once

#include "platform/window_message.h"

namespace zelt::common {

#if ZELT_SERVER_LIB
inline constexpr bool kIsServerLib = true;
// Monthly log file name inside "<appdata>/ZELT-RDS/Log"; %s is the year and month "YYYY_MM".
inline constexpr const wchar_t* kLogFileNamePattern = L"zelt_server_%s.log";
// CreateRandomPort returns kRandomPortBase + rand() % kRandomPortSpan.
inline constexpr int kRandomPortBase = 18000;
// Session database below the application-data folder.
inline constexpr const char* kDbFile = "/ZELT-RDS/zelt_server.db";
// The engine configuration file in the program folder.
inline constexpr const char* kEngineConfigFileName = "zeltServerTunnel.cfg";
#else
inline constexpr bool kIsServerLib = false;
inline constexpr const wchar_t* kLogFileNamePattern = L"zelt_client_%s.log";
inline constexpr int kRandomPortBase = 19000;
inline constexpr const char* kDbFile = "/ZELT-RDS/zelt_client.db";
inline constexpr const char* kEngineConfigFileName = "zeltClientTunnel.cfg";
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

// ---- window messages ----
// The messages each library sends to its program. The same names carry different numbers in
// the two libraries. All are sent synchronously except WM_CLOSE, which is posted.

// wParam of the WM_CLOSE that CloseSoftware posts, so a program can tell it from a user's close.
constexpr WPARAM CLOSE_BY_SOFTWARE = 922;

#if ZELT_SERVER_LIB

constexpr UINT WM_LOGIN_RESULT = WM_USER + 1001;               // 2025
constexpr UINT WM_TUNNEL_ERRCODE = WM_USER + 1003;             // 2027
constexpr UINT WM_TUNNEL_NOTIFY = WM_USER + 1004;              // 2028
constexpr UINT WM_NETLINK_RESULT = WM_USER + 1005;             // 2029
constexpr UINT WM_PEER_FORWARD_RESULT = WM_USER + 1006;        // 2030
constexpr UINT WM_NTP_TIME_READY = WM_USER + 1009;             // 2033
constexpr UINT WM_MODIFY_RDP_PORT_RESULT = WM_USER + 1011;     // 2035
constexpr UINT WM_RESTORE_RDP_PORT_RESULT = WM_USER + 1012;    // 2036
constexpr UINT WM_CONTROL_SERVICE_RESULT = WM_USER + 1013;     // 2037
constexpr UINT WM_CREATE_LOCAL_USERS_RESULT = WM_USER + 1014;  // 2038
constexpr UINT WM_APPS_BY_GROUP_RESULT = WM_USER + 1015;       // 2039
constexpr UINT WM_APP_BIND_USERS_RESULT = WM_USER + 1016;      // 2040
constexpr UINT WM_CREATE_APP_RESULT = WM_USER + 1017;          // 2041
constexpr UINT WM_DELETE_APP_RESULT = WM_USER + 1018;          // 2042
constexpr UINT WM_UNBIND_ALL_USERS_RESULT = WM_USER + 1019;    // 2043
constexpr UINT WM_SET_USER_AUTH_RESULT = WM_USER + 1020;       // 2044
constexpr UINT WM_DELETE_USERS_RESULT = WM_USER + 1021;        // 2045
constexpr UINT WM_APP_NAME_UPDATED = WM_USER + 1022;           // 2046
constexpr UINT WM_TMP_DATA_SIZE = WM_USER + 1501;              // 2525
constexpr UINT WM_TMP_DATA_CLEARED = WM_USER + 1502;           // 2526

#else

constexpr UINT WM_LOGIN_RESULT = WM_USER + 1001;            // 2025
constexpr UINT WM_NETLINK_RESULT = WM_USER + 1003;          // 2027
constexpr UINT WM_PEER_FORWARD_RESULT = WM_USER + 1004;     // 2028
constexpr UINT WM_NTP_TIME_READY = WM_USER + 1007;          // 2031
constexpr UINT WM_TUNNEL_ERRCODE = WM_USER + 1009;          // 2033
constexpr UINT WM_TUNNEL_NOTIFY = WM_USER + 1010;           // 2034
constexpr UINT WM_CONNTYPE_RESULT = WM_USER + 1014;         // 2038
constexpr UINT WM_CONNTYPE3_RESULT = WM_USER + 1015;        // 2039
constexpr UINT WM_CONNTYPE2_RESULT = WM_USER + 1016;        // 2040
constexpr UINT WM_CLOUD_TUNNELS_FETCHED = WM_USER + 1020;   // 2044
constexpr UINT WM_CLOUD_TUNNELS_UPLOADED = WM_USER + 1021;  // 2045
constexpr UINT WM_APP_LIST_RESULT = WM_USER + 1022;         // 2046
constexpr UINT WM_RDP_CONFIG_RESULT = WM_USER + 1023;       // 2047
constexpr UINT WM_ADD_TUNNEL_RESULT = WM_USER + 1024;       // 2048
constexpr UINT WM_REMOTE_APP_STATE = WM_USER + 1025;        // 2049
constexpr UINT WM_TMP_DATA_SIZE = WM_USER + 1504;           // 2528
constexpr UINT WM_TMP_DATA_CLEARED = WM_USER + 1505;        // 2529

#endif
