// Private-profile (INI) files: UTF-8 text, sections and keys compared case-insensitively,
// whitespace around keys and values ignored. Writes rewrite the file atomically under a lock;
// all functions are thread-safe. Paths are wide texts converted to UTF-8.
#pragma once

#include "platform/win_types.h"

// Copies the value (or `def` when the file, section or key is missing) into `out`, truncated
// to size - 1 characters and NUL-terminated; returns the number of characters copied.
DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                               wchar_t* out, DWORD size, const wchar_t* file);
// Sets the key, creating the file (not its folder) when missing. A null value deletes the key,
// a null key the whole section. TRUE on success; FALSE for texts that would break the file's
// lines (a line break anywhere, "]" in the section, "=" in the key).
BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* file);
// Integer value of the key, `def` when missing or not a number.
UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int def,
                           const wchar_t* file);
