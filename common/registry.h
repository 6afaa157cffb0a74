// Registry helpers over the file-backed hive of platform/registry.h. Stateless; any thread may
// call them. Wide REG_SZ data are wchar_t units including the terminating NUL.
#pragma once

#include "platform/registry.h"
#include "platform/win_types.h"

// Opens `subkey` for writing, or creates it, and sets the value. True when the value was set.
bool RegWrite(HKEY root, const wchar_t* subkey, DWORD type, const wchar_t* value_name,
              const BYTE* data, DWORD size);

// Reads a value (64-bit view). On entry *size is the buffer size in bytes, on return the
// value's size. True on success.
bool RegRead(HKEY root, const wchar_t* subkey, DWORD* type, const wchar_t* value_name, BYTE* data,
             DWORD* size);

// Deletes a key that has no subkeys.
bool RegDelete(HKEY root, const wchar_t* subkey);
// Deletes one value.
bool RegDelete(HKEY root, const wchar_t* subkey, const wchar_t* value_name);
// Deletes a key with its whole subtree (the server library first opens it with full access).
bool RegAllSonDelete(HKEY root, const wchar_t* subkey);
