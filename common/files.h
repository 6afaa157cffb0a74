// Paths, folders, file facts, recursive deletion, in-file replacement and the system facts that
// Windows gives (drives, library versions, environment). Stateless; any thread may call them.
// Paths are wide strings with "/" as separator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

int FileExists(std::wstring path);    // 1 when a file or folder exists
int FolderExists(std::wstring path);  // 1 when a folder exists

// Creates every missing folder of `path`; with `unique` an existing target becomes
// "name (1)", "name (2)", ... Nonzero when the folders exist at the end. `security` and the
// two numbers are accepted and not used.
int CreateDeepDirectory(const wchar_t* path, void* security = nullptr, std::int64_t unused1 = 0,
                        std::int64_t unused2 = 0, bool unique = false);
// Creates every folder along `path`; the result of creating the last one (0 if it existed).
int CreateMultipleDirectory(const std::wstring& path);

// Separator "\" when `backslash`, else "/".
std::wstring GetParentPath(const std::wstring& path, bool backslash, bool keep_separator);
std::wstring GetTopParentPath(const std::wstring& path, bool backslash);
std::wstring GetFileName(const std::wstring& path, bool backslash);
std::wstring GetRemoteFileName(const std::wstring& path);  // after the last "/"
std::wstring GetFileSuffix(const std::wstring& path);      // after the last "."

std::int64_t GetFileSize(const std::wstring& path);  // 0 when it cannot be opened
std::uint64_t GetFolderSize(const wchar_t* path, std::uint64_t* file_count = nullptr,
                            std::uint64_t* folder_count = nullptr);
// kind: 1 created, 2 last written, 3 last accessed. Seconds since 1970, 0 when not found.
std::int64_t GetFolderTime(const std::wstring& path, int kind);
std::int64_t GetFileTime(const std::wstring& path, int kind);

// Deletes the folder with everything below it, read-only files included. Nonzero when the
// folder itself was removed.
int DeleteFolder(const std::wstring& path);

// Rewrites `path` line by line with every `search` replaced, CR LF line ends, through
// `tmp_path` which is then renamed over `path`. False when either file cannot be opened.
bool ReplaceFileContents(const std::wstring& path, const std::wstring& tmp_path,
                         const std::string& search, const std::string& replacement);

// System information (the closest Linux facts to the Windows ones).
DWORD GetDllVersion(const std::wstring& path);  // (major << 16) | minor, 0 when unknown
void GetDrives();
std::wstring GetCustomDriverName(const std::wstring& root);  // volume label, empty if none
int GetDiskType(const std::wstring& drive);  // 1 removable/USB, 0 fixed, 2 network, 3 other
int ExpandSysEnvsByName(const std::wstring& text, std::wstring& out);  // 1 on success
