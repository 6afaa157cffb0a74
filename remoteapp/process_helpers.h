// Process, window and session helpers: free functions over the process table (/proc), the
// top-level windows of the X display and the login sessions (utmp). They keep no state; any
// thread may call them. The client library exports all of them; the server library carries
// those outside the client-only block.
//
// "SYSTEM" is root. Executable names compare case-insensitively with the file name of the
// process's executable; window titles and user names compare exactly.
#pragma once

#include <string>
#include <vector>

#include "platform/win_types.h"

// 1 when some process runs the executable `name`, else 0.
int IsProcessRunning(const wchar_t* name);
// 1 when a process of `name` runs under an account other than "SYSTEM"; 0 otherwise, and at
// once when a process of that name cannot be queried.
int IsApp(const wchar_t* name);
// Starts the program detached and without a window; 1 on success, 0 on failure.
int StartThirtySoft(std::wstring& path);
// Ends the first process of `name` (a kill); non-zero when it was ended. The walk stops at
// the first match, also when that one cannot be ended.
int StopThirtySoft(const wchar_t* name);

// The state of the user's first login session: 1 active, 2 connected, 3 idle, 4 disconnected,
// 0 any other; -1 when the user has none or the sessions cannot be listed. Writes the state's
// text to standard output (see platform/user_sessions.h for how Linux facts map to states).
int GetActiveUserStatus(const std::wstring& user);
// Logs off (true) or disconnects (false) the user's first session that allows it, without
// waiting; false when none did.
bool LogoffUserSession(const std::wstring& user, bool log_off);

#if !ZELT_SERVER_LIB
// The processes of the Remote Desktop client (the program in the setting "RdpClient"), in
// process id order; empty when the process table cannot be read.
std::vector<DWORD> GetAllMstscProcessIds();
// True when a top-level window has exactly this title.
bool IsWindowAlive(const std::wstring& title);
// The title of the first top-level window the process owns; empty when it owns none.
std::wstring GetWindowTitleByProcessId(DWORD pid);
// The parent of the process; 0 when it is not listed.
DWORD GetParentProcessId(DWORD pid);
// The first Remote Desktop client process whose parent is `pid`; 0 when there is none.
DWORD FindMstscChildProcess(DWORD pid);
// Diagnostic: starts the Remote Desktop client on "<appdata>/ZELT-RDS/test.rdp" and waits
// until it ends. Returns 0.
int testRDPSoft();
#endif
