// The registry as a persistent file-backed hive: one file per root key in RegistryDir(),
// rewritten atomically under a lock on every change, so concurrent writers in and across
// processes see whole files. All functions are thread-safe. HKEY_LOCAL_MACHINE is writable only
// for root or when its hive file is writable ($ZELT_REGISTRY_HKLM_READONLY=1 refuses it always,
// which is how tests see a user without rights). The 64-bit view flags are accepted and ignored.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;  // data: wchar_t units including the terminating NUL
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_WOW64_64KEY = 0x0100;
inline constexpr DWORD KEY_WOW64_32KEY = 0x0200;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6L
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87L
#endif
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#ifndef ERROR_NO_MORE_ITEMS
#define ERROR_NO_MORE_ITEMS 259L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif

// Key paths use "\" between names and compare case-insensitively. A handle returned by
// RegOpenKeyExW/RegCreateKeyExW is owned by the caller and released with RegCloseKey.
LONG RegOpenKeyExW(HKEY key, const wchar_t* subkey, DWORD options, DWORD sam, HKEY* result);
LONG RegCreateKeyExW(HKEY key, const wchar_t* subkey, DWORD reserved, wchar_t* klass, DWORD options,
                     DWORD sam, void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// `data` may be null to ask for the size; ERROR_MORE_DATA when *size is too small.
LONG RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegSetValueExW(HKEY key, const wchar_t* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueW(HKEY key, const wchar_t* name);
// Fails when the key has subkeys.
LONG RegDeleteKeyW(HKEY key, const wchar_t* subkey);
LONG RegDeleteKeyExW(HKEY key, const wchar_t* subkey, DWORD sam, DWORD reserved);
// Deletes the key with its whole subtree.
LONG RegDeleteTreeW(HKEY key, const wchar_t* subkey);
LONG SHDeleteKeyW(HKEY key, const wchar_t* subkey);
// Enumerates subkey names and value names of an open key; ERROR_NO_MORE_ITEMS past the end.
// *size is in wchar_t units including the NUL.
LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* size, DWORD* reserved,
                   wchar_t* klass, DWORD* klass_size, void* last_write);
LONG RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* size, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* data_size);

namespace zelt::platform {
// HKLM "Software\Microsoft\Cryptography" "MachineGuid" is provided by the platform from the
// machine id (/etc/machine-id) when the hive holds no value of its own.
inline constexpr const wchar_t* kCryptographyKey = L"Software\\Microsoft\\Cryptography";
}  // namespace zelt::platform
