#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace {

using RegistryHiveTest = zelt::test::FreshPlaces;

using zelt::test::SetEnv;

// Closes the key at the end of the scope.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

LONG SetDword(HKEY key, const wchar_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
}

LONG GetDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD* v) {
  Key k;
  LONG rc = RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &k.h);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = 0, size = sizeof *v;
  rc = RegQueryValueExW(k.h, name, nullptr, &type, reinterpret_cast<BYTE*>(v), &size);
  if (rc == ERROR_SUCCESS && type != REG_DWORD) return ERROR_INVALID_PARAMETER;
  return rc;
}

TEST_F(RegistryHiveTest, CreateSetQueryPersist) {
  Key k;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\A\\B", 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &k.h, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetDword(k.h, L"Count", 7), ERROR_SUCCESS);
  std::wstring text = L"text 中文\tand\nlines %";
  ASSERT_EQ(RegSetValueExW(k.h, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           (text.size() + 1) * sizeof(wchar_t)),
            ERROR_SUCCESS);
  // A fresh handle reads what is on disk; names compare case-insensitively.
  DWORD v = 0;
  EXPECT_EQ(GetDword(HKEY_CURRENT_USER, L"software\\a\\b", L"COUNT", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  Key r;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A\\B", 0, KEY_READ, &r.h), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(r.h, L"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, (text.size() + 1) * sizeof(wchar_t));
  std::vector<wchar_t> buf(size / sizeof(wchar_t));
  DWORD small = 4;
  EXPECT_EQ(
      RegQueryValueExW(r.h, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &small),
      ERROR_MORE_DATA);
  EXPECT_EQ(small, size);
  ASSERT_EQ(
      RegQueryValueExW(r.h, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf.data()), text);
  EXPECT_EQ(RegSetValueExW(r.h, L"Other", 0, REG_SZ, nullptr, 0), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::exists(zelt::platform::RegistryDir() + "/HKEY_CURRENT_USER.hive"));

  Key again;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\a\\b", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &again.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST_F(RegistryHiveTest, DeleteValueKeyAndTree) {
  Key k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T\\X\\Y", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k.h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.h, L"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k.h, L"v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k.h, L"v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\T\\X"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T\\X\\Y", KEY_WOW64_64KEY, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\T\\X\\Y"), ERROR_FILE_NOT_FOUND);

  Key t;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T\\X\\Z\\Deep", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &t.h, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\T"), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T\\X\\Z", 0, KEY_READ, &gone.h),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\T"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryHiveTest, EnumeratesSubkeysAndValues) {
  Key k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"E\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k.h, nullptr),
            ERROR_SUCCESS);
  Key k2;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"E\\a\\deeper", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k2.h, nullptr),
            ERROR_SUCCESS);
  Key e;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"E", 0, KEY_ALL_ACCESS, &e.h), ERROR_SUCCESS);
  SetDword(e.h, L"first", 1);
  SetDword(e.h, L"second", 2);
  std::vector<std::wstring> keys, values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD size = 64;
    if (RegEnumKeyExW(e.h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    keys.push_back(name);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD size = 64;
    if (RegEnumValueW(e.h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    values.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(values, (std::vector<std::wstring>{L"first", L"second"}));
}

TEST_F(RegistryHiveTest, MachineKeysNeedRights) {
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  Key k;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\R", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &k.h, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(k.h, nullptr);
  Key r;
  EXPECT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, zelt::platform::kCryptographyKey, 0, KEY_ALL_ACCESS, &r.h),
      ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, zelt::platform::kCryptographyKey, 0, KEY_READ, &r.h),
            ERROR_SUCCESS);
  // The user's own keys stay writable.
  Key u;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\R", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &u.h, nullptr),
            ERROR_SUCCESS);
}

TEST_F(RegistryHiveTest, MachineGuidComesFromTheMachineId) {
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, zelt::platform::kCryptographyKey, 0,
                          KEY_READ | KEY_WOW64_64KEY, &k.h),
            ERROR_SUCCESS);
  wchar_t buf[64] = {};
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(
      RegQueryValueExW(k.h, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  std::string guid = zelt::platform::MachineGuid();
  EXPECT_EQ(std::wstring(buf), std::wstring(guid.begin(), guid.end()));
  EXPECT_EQ(guid.size(), 36u);
}

TEST_F(RegistryHiveTest, DamagedHiveFileReadsAsEmpty) {
  std::filesystem::create_directories(zelt::platform::RegistryDir());
  zelt::test::WriteFile(zelt::platform::RegistryDir() + "/HKEY_CURRENT_USER.hive",
                        std::string("K \xff\xfe\nV broken\nV a\tb\tc\n\0\0garbage", 30));
  DWORD v = 0;
  EXPECT_NE(GetDword(HKEY_CURRENT_USER, L"Software\\None", L"x", &v), ERROR_SUCCESS);
  Key k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Fresh", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k.h, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k.h, L"x", 3), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(HKEY_CURRENT_USER, L"Software\\Fresh", L"x", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 3u);
}

TEST_F(RegistryHiveTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 6, kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kValues; ++i) {
        Key k;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Busy", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k.h, nullptr) != ERROR_SUCCESS)
          continue;
        std::wstring name = L"v" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        SetDword(k.h, name.c_str(), static_cast<DWORD>(t * 1000 + i));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      std::wstring name = L"v" + std::to_wstring(t) + L"_" + std::to_wstring(i);
      DWORD v = 0;
      ASSERT_EQ(GetDword(HKEY_CURRENT_USER, L"Software\\Busy", name.c_str(), &v), ERROR_SUCCESS);
      EXPECT_EQ(v, static_cast<DWORD>(t * 1000 + i));
    }
  }
}

TEST_F(RegistryHiveTest, BadHandlesAndArguments) {
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKeyExW(nullptr, L"x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

}  // namespace
