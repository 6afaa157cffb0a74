#include "common/registry.h"

namespace {

// Closes an opened key when the scope ends.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool RegWrite(HKEY root, const wchar_t* subkey, DWORD type, const wchar_t* value_name,
              const BYTE* data, DWORD size) {
  OpenKey key;
  if (RegOpenKeyExW(root, subkey, 0, KEY_WRITE, key.out()) != ERROR_SUCCESS) {
    DWORD disposition = 0;
    if (RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        key.out(), &disposition) != ERROR_SUCCESS)
      return false;
  }
  return RegSetValueExW(key.get(), value_name, 0, type, data, size) == ERROR_SUCCESS;
}

bool RegRead(HKEY root, const wchar_t* subkey, DWORD* type, const wchar_t* value_name, BYTE* data,
             DWORD* size) {
  OpenKey key;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ | KEY_WOW64_64KEY, key.out()) != ERROR_SUCCESS)
    return false;
  return RegQueryValueExW(key.get(), value_name, nullptr, type, data, size) == ERROR_SUCCESS;
}

bool RegDelete(HKEY root, const wchar_t* subkey) {
  {
    OpenKey key;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
  }
  return RegDeleteKeyW(root, subkey) == ERROR_SUCCESS;
}

bool RegDelete(HKEY root, const wchar_t* subkey, const wchar_t* value_name) {
  OpenKey key;
  if (RegOpenKeyExW(root, subkey, 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) return false;
  return RegDeleteValueW(key.get(), value_name) == ERROR_SUCCESS;
}

bool RegAllSonDelete(HKEY root, const wchar_t* subkey) {
#if ZELT_SERVER_LIB
  // The server opens the key with full access first; a key it cannot open is not deleted.
  OpenKey key;
  if (RegOpenKeyExW(root, subkey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.out()) != ERROR_SUCCESS)
    return false;
#endif
  return SHDeleteKeyW(root, subkey) == ERROR_SUCCESS;
}
