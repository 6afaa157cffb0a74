#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace {

using zelt::test::MakeTempDir;
using zelt::test::ReadFile;
using zelt::test::WriteFile;

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring Get(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                 const wchar_t* def, DWORD size = 260) {
  std::vector<wchar_t> buf(size + 1, L'#');
  DWORD n = GetPrivateProfileStringW(section, key, def, buf.data(), size, file.c_str());
  std::wstring out(buf.data());
  EXPECT_EQ(n, out.size());
  return out;
}

TEST(ProfileTest, MissingFileGivesTheDefaultAndFirstWriteCreatesIt) {
  std::string dir = MakeTempDir("ini");
  std::wstring file = W(dir + "/config.ini");
  EXPECT_EQ(Get(file, L"Settings", L"Startup", L"Default"), L"Default");
  EXPECT_EQ(Get(file, L"Settings", L"Startup", nullptr), L"");
  EXPECT_FALSE(std::filesystem::exists(dir + "/config.ini"));
  EXPECT_TRUE(WritePrivateProfileStringW(L"Settings", L"Startup", L"on", file.c_str()));
  EXPECT_EQ(ReadFile(dir + "/config.ini"), "[Settings]\nStartup=on\n");
  EXPECT_EQ(Get(file, L"settings", L"STARTUP", L"Default"), L"on");
  EXPECT_EQ(Get(file, L"Settings", L"Missing", L"Default"), L"Default");
}

TEST(ProfileTest, ReadsExistingFilesWithCommentsAndSpaces) {
  std::string dir = MakeTempDir("ini");
  WriteFile(dir + "/a.ini",
            "\xEF\xBB\xBF; comment\r\n[Other]\r\nKey=other\r\n[Settings]\r\n  Key  =  value with "
            "spaces  \r\nQuoted=\"q v\"\r\nWide=\xE4\xB8\xAD\r\n");
  std::wstring file = W(dir + "/a.ini");
  EXPECT_EQ(Get(file, L"Settings", L"Key", L""), L"value with spaces");
  EXPECT_EQ(Get(file, L"Other", L"Key", L""), L"other");
  EXPECT_EQ(Get(file, L"Settings", L"Quoted", L""), L"q v");
  EXPECT_EQ(Get(file, L"Settings", L"Wide", L""), L"中");
  EXPECT_EQ(Get(file, L"Settings", L"Key", L"", 6), L"value");  // size - 1 characters
  EXPECT_EQ(GetPrivateProfileIntW(L"Settings", L"Key", 42, file.c_str()), 42u);
}

TEST(ProfileTest, WritesKeepOtherLinesAndDelete) {
  std::string dir = MakeTempDir("ini");
  std::wstring file = W(dir + "/b.ini");
  WriteFile(dir + "/b.ini", "; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"z", L"3", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"a", L"X", L"10", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"C", L"w", L"4", file.c_str()));
  EXPECT_EQ(ReadFile(dir + "/b.ini"), "; keep me\n[A]\nx=10\nz=3\n\n[B]\ny=2\n\n[C]\nw=4\n");
  EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"x", nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"B", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(ReadFile(dir + "/b.ini"), "; keep me\n[A]\nz=3\n\n[C]\nw=4\n");
  EXPECT_EQ(GetPrivateProfileIntW(L"C", L"w", 0, file.c_str()), 4u);
}

TEST(ProfileTest, TextsThatWouldBreakLinesAreRefused) {
  std::string dir = MakeTempDir("ini");
  std::wstring file = W(dir + "/e.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"v", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k", L"x\nStartup=on", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k=j", L"v", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(L"S]\r", L"k", L"v", file.c_str()));
  EXPECT_EQ(ReadFile(dir + "/e.ini"), "[S]\nk=v\n");
}

TEST(ProfileTest, WriteIntoAMissingFolderFails) {
  std::string dir = MakeTempDir("ini");
  std::wstring file = W(dir + "/no/such/c.ini");
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k", L"v", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"k", L"v", file.c_str()));
}

TEST(ProfileTest, ConcurrentWritersLoseNothing) {
  std::string dir = MakeTempDir("ini");
  std::wstring file = W(dir + "/d.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &file] {
      for (int i = 0; i < 20; ++i) {
        std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        WritePrivateProfileStringW(L"S", key.c_str(), L"v", file.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 20; ++i) {
      std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
      EXPECT_EQ(Get(file, L"S", key.c_str(), L"-"), L"v");
    }
}

}  // namespace
