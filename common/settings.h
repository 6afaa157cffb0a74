// The program's settings files ("config.ini", "task.ini" in <appdata>/ZELT-RDS), the autostart
// and linked-connections registry values. Stateless; any thread may call these (writes to one
// file are serialised by the profile layer).
#pragma once

#include <string>

// Reads return at most 259 characters; the default when the file or the key is missing.
// Writes create the program folder and the file when needed and fail silently.
void SetVantorConfig(const wchar_t* section, const wchar_t* key, const wchar_t* value);
std::wstring GetVantorConfig(const wchar_t* section, const wchar_t* key, const wchar_t* def);
void SetTaskConfig(const wchar_t* section, const wchar_t* key, const wchar_t* value);
std::wstring GetTaskConfig(const wchar_t* section, const wchar_t* key, const wchar_t* def);

// Writes (on) or deletes (off) the HKLM Run value "ZELT-RDS"; on success stores "on"/"off" as
// "Startup". False when the registry change failed (no rights for HKEY_LOCAL_MACHINE).
bool SetStartup(bool on);

// Makes sure HKLM "...\Policies\System" "EnableLinkedConnections" is the DWORD 1.
void CheckUACReg();

namespace zelt::common {
// "<appdata>/ZELT-RDS" (no trailing separator); empty when the roaming folder is unknown.
std::wstring ProgramDataFolder();
// "<appdata>/ZELT-RDS/config.ini".
std::wstring ConfigFilePath();
}  // namespace zelt::common
