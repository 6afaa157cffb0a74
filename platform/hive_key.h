// An opened HKEY_LOCAL_MACHINE key of the hive with typed reads and writes, for the recorded
// backends of the host facilities (services, accounts, firewall). One owner; closed when it
// goes out of scope. Internal to platform/.
#pragma once

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zelt::platform::internal {

// Names in the hive (keys, values, services, accounts, rules) compare without case.
inline std::wstring FoldCase(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

class HiveKey {
 public:
  HiveKey() = default;
  ~HiveKey() {
    if (key_) RegCloseKey(key_);
  }
  HiveKey(const HiveKey&) = delete;
  HiveKey& operator=(const HiveKey&) = delete;

  LONG Open(const std::wstring& path, DWORD sam) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &key_);
  }
  // Opens or creates; *created tells which.
  LONG Create(const std::wstring& path, bool* created = nullptr) {
    DWORD disposition = 0;
    LONG err =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key_, &disposition);
    if (created) *created = err == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return err;
  }
  HKEY get() const { return key_; }

  bool ReadRaw(const wchar_t* name, DWORD* type, std::string* data) const {
    DWORD size = 0;
    if (RegQueryValueExW(key_, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    data->assign(size, '\0');
    if (size == 0) return true;
    return RegQueryValueExW(key_, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()),
                            &size) == ERROR_SUCCESS;
  }
  // REG_DWORD or REG_QWORD; 0 when missing.
  std::uint64_t ReadNumber(const wchar_t* name) const {
    DWORD type = 0;
    std::string data;
    if (!ReadRaw(name, &type, &data)) return 0;
    if (type == REG_DWORD && data.size() == 4) {
      std::uint32_t v;
      std::memcpy(&v, data.data(), 4);
      return v;
    }
    if (type == REG_QWORD && data.size() == 8) {
      std::uint64_t v;
      std::memcpy(&v, data.data(), 8);
      return v;
    }
    return 0;
  }
  // REG_SZ or REG_EXPAND_SZ; *expand tells which.
  bool ReadText(const wchar_t* name, std::wstring* text, bool* expand = nullptr) const {
    DWORD type = 0;
    std::string data;
    if (!ReadRaw(name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    text->assign(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    if (auto nul = text->find(L'\0'); nul != std::wstring::npos) text->resize(nul);
    if (expand) *expand = type == REG_EXPAND_SZ;
    return true;
  }
  std::vector<std::wstring> ReadMulti(const wchar_t* name) const {
    DWORD type = 0;
    std::string data;
    std::vector<std::wstring> out;
    if (!ReadRaw(name, &type, &data) || type != REG_MULTI_SZ) return out;
    std::wstring all(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find(L'\0', start);
      if (end == std::wstring::npos) end = all.size();
      if (end > start) out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  bool WriteDword(const wchar_t* name, DWORD value) {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
  }
  bool WriteQword(const wchar_t* name, std::uint64_t value) {
    return RegSetValueExW(key_, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
  }
  bool WriteText(const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

  // Names of the subkeys, or of the values, in the hive's order.
  std::vector<std::wstring> SubkeyNames() const {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[512];
      DWORD size = 512;
      if (RegEnumKeyExW(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.emplace_back(name);
    }
    return names;
  }
  std::vector<std::wstring> ValueNames() const {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[512];
      DWORD size = 512;
      if (RegEnumValueW(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.emplace_back(name);
    }
    return names;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace zelt::platform::internal
