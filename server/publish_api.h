// Publishing one program of the server machine as a RemoteApp: reading a shortcut or program
// file (Windows .lnk, freedesktop .desktop, or the program itself) with its icon, writing the
// Remote Desktop configuration file and the RemoteApp allow-list entry, and the file renaming
// the cloud upload uses. Free functions exported by the server library; each call stands alone,
// so any thread may call them.
#pragma once

#include <string>

#include "platform/windows_path.h"

// Reads the shortcut or program file at `path`: name = the file name cut before its first "."
// (empty without a "."), target = the raw program path (environment variables not expanded).
// Saves the icon (from the icon location, else from the target) as a PNG image named
// "<name>.ico" in the data folder. False only when the file cannot be loaded.
bool GetShortcutInfo(const wchar_t* path, std::wstring& name, std::wstring& target);

// The raw target of the shortcut into `target` (at most size - 1 characters and a NUL). False,
// with a line on standard error, when the file cannot be loaded or names no target.
bool GetShortcutTarget(const wchar_t* path, wchar_t* target, int size);

// The part of `file_name` before its first "."; empty when there is no ".".
std::wstring GetFileName2(const std::wstring& file_name);

// Writes "<data folder>/<name>.rdp" (22 lines in the ANSI code page, each ending with a single
// line feed) and the allow-list entry of `name` for `target`; `path` gets the file's path.
// False when the file could not be written (more than 99 bytes), the key not be created, or the
// name cannot be a file name.
bool CreateRDPConfig(std::wstring target, std::wstring name, std::wstring& path);

// Mode 0 and 1 move `from` to `to` unless `to` exists; mode 2 inserts "(1)", "(2)", ... before
// the part after the first "." of `to` until a free name is found; other modes do nothing.
// Nonzero on success (always for the other modes).
int RenameFile(const std::wstring& from, const std::wstring& to, int mode);

namespace zelt::publish {

// Setting (section "Settings" of config.ini) mapping Windows drive letters to folders, e.g.
// "C:=/home/admin/.wine/drive_c;D:=/mnt/data". Empty or missing: C: is drive_c of the Wine
// prefix ($WINEPREFIX, else ~/.wine).
inline constexpr const wchar_t* kDriveMapKey = L"DriveMap";
zelt::platform::DriveMap DriveMapSetting();

// Why `name` cannot name a file in the data folder ("" when it can): empty, a path separator,
// "." or "..", a control character.
std::string UnsafeNameReason(const std::wstring& name);

// "<roaming application data>/ZELT-RDS/" + file.
std::wstring DataFile(const std::wstring& file);

// The allow-list key of the RemoteApp programs below HKEY_LOCAL_MACHINE; the name follows.
inline constexpr const wchar_t* kAllowListKey =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
    L"Applications\\";

}  // namespace zelt::publish
