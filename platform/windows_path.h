// Windows paths on a Linux host: drive letters mapped to folders by a setting (for example
// "C:" to a Wine prefix's drive_c), the well-known variables of a Windows installation, and each
// path component matched without regard to letter case, as Windows does. Stateless; any thread
// may call these.
#pragma once

#include <map>
#include <string>

namespace zelt::platform {

// Upper-case drive letter -> folder (UTF-8, no trailing "/").
using DriveMap = std::map<wchar_t, std::string>;

// "C:=/srv/wine/drive_c;D:=/mnt/data": entries separated by ";", each a letter with ":" then
// "=" and an absolute folder. Entries that do not fit are skipped.
DriveMap ParseDriveMap(const std::wstring& text);

// Replaces %SystemRoot%, %windir%, %SystemDrive%, %ProgramFiles%, %ProgramFiles(x86)%,
// %ProgramW6432%, %CommonProgramFiles%, %CommonProgramFiles(x86)%, %ProgramData%,
// %ALLUSERSPROFILE% and %PUBLIC% (names in any letter case) by their places on a default
// installation on C:; other text stays as it is.
std::wstring ExpandWindowsVariables(const std::wstring& path);

// The existing Linux file or folder a path names: "X:\dir\file" through the drive map (after
// ExpandWindowsVariables; "\" or "/" between components; ".." never climbs above the drive), or
// an absolute Linux path as it is. Empty when the drive is not mapped or nothing exists there.
std::string ResolveWindowsPath(const std::wstring& path, const DriveMap& drives);

}  // namespace zelt::platform
