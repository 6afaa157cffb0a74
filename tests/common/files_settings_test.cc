#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "common/registry.h"
#include "common/settings.h"
#include "common/text.h"
#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace {

using SettingsTest = zelt::test::FreshPlaces;
using StartupTest = zelt::test::FreshPlaces;
using RegistryTest = zelt::test::FreshPlaces;
using PathTextTest = zelt::test::FreshPlaces;
using FolderTest = zelt::test::FreshPlaces;
using ReplaceFileContentsTest = zelt::test::FreshPlaces;
using SystemFactsTest = zelt::test::FreshPlaces;

namespace fs = std::filesystem;
using zelt::test::MakeTempDir;
using zelt::test::ReadFile;
using zelt::test::SetEnv;
using zelt::test::TempRoot;
using zelt::test::WriteFile;

std::wstring W(const std::string& s) { return utf82unicode(s); }

const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring ReadSz(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t buf[512] = {};
  DWORD type = 0, size = sizeof buf;
  if (!RegRead(root, key, &type, name, reinterpret_cast<BYTE*>(buf), &size)) return L"<none>";
  return buf;
}

TEST_F(SettingsTest, ReadBeforeTheFileExistsGivesTheDefaultAndCreatesNothing) {
  std::string config = appdata_ + "/ZELT-RDS/config.ini";
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Startup", L"Default"), L"Default");
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(appdata_ + "/ZELT-RDS"));
  EXPECT_EQ(zelt::common::ConfigFilePath(), W(config));
}

TEST_F(SettingsTest, FirstWriteCreatesFolderAndFile) {
  SetEnv("ZELT_APPDATA", (appdata_ + "/fresh/deeper").c_str());
  SetVantorConfig(L"Settings", L"AsServer", L"on");
  EXPECT_TRUE(fs::exists(appdata_ + "/fresh/deeper/ZELT-RDS/config.ini"));
  EXPECT_EQ(GetVantorConfig(L"Settings", L"AsServer", L"Default"), L"on");
  EXPECT_EQ(GetVantorConfig(L"Settings", L"PeerForward", L"Default"), L"Default");
  EXPECT_EQ(GetVantorConfig(L"Other", L"AsServer", L"x"), L"x");
  SetVantorConfig(L"Settings", L"AsServer", L"off");
  EXPECT_EQ(GetVantorConfig(L"Settings", L"AsServer", L"Default"), L"off");
}

TEST_F(SettingsTest, ValuesAreWideAndReadsStopAt259Characters) {
  SetVantorConfig(L"Settings", L"Language", L"中文 zh_cn");
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Language", L""), L"中文 zh_cn");
  std::wstring longer(300, L'x');
  SetVantorConfig(L"Settings", L"Long", longer.c_str());
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Long", L""), std::wstring(259, L'x'));
}

TEST_F(SettingsTest, TaskFileIsSeparate) {
  SetTaskConfig(L"Settings", L"Job", L"1");
  EXPECT_EQ(GetTaskConfig(L"Settings", L"Job", L"0"), L"1");
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Job", L"0"), L"0");
  EXPECT_TRUE(fs::exists(appdata_ + "/ZELT-RDS/task.ini"));
}

TEST_F(SettingsTest, WriteFailsSilentlyWhenTheFolderCannotBeMade) {
  WriteFile(appdata_ + "/blocker", "file, not a folder");
  SetEnv("ZELT_APPDATA", (appdata_ + "/blocker").c_str());
  SetVantorConfig(L"Settings", L"Startup", L"on");
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Startup", L"Default"), L"Default");
}

TEST_F(StartupTest, OnAndOffChangeTheRunValueAndTheSetting) {
  ASSERT_TRUE(SetStartup(true));
  std::wstring exe = ReadSz(HKEY_LOCAL_MACHINE, kRunKey, L"ZELT-RDS");
  EXPECT_NE(exe.find(L"files_settings_test"), std::wstring::npos) << exe;
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Startup", L"Default"), L"on");
  ASSERT_TRUE(SetStartup(false));
  EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, kRunKey, L"ZELT-RDS"), L"<none>");
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Startup", L"Default"), L"off");
  EXPECT_TRUE(SetStartup(false));  // already off
}

TEST_F(StartupTest, WithoutMachineRightsNothingChanges) {
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  EXPECT_FALSE(SetStartup(true));
  EXPECT_FALSE(SetStartup(false));
  EXPECT_EQ(GetVantorConfig(L"Settings", L"Startup", L"Default"), L"Default");
  EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, kRunKey, L"ZELT-RDS"), L"<none>");
}

TEST_F(RegistryTest, CheckUACRegSetsLinkedConnectionsToOne) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  DWORD zero = 0;
  ASSERT_TRUE(RegWrite(HKEY_LOCAL_MACHINE, key, REG_DWORD, L"EnableLinkedConnections",
                       reinterpret_cast<BYTE*>(&zero), sizeof zero));
  CheckUACReg();
  DWORD type = 0, value = 0, size = sizeof value;
  ASSERT_TRUE(RegRead(HKEY_LOCAL_MACHINE, key, &type, L"EnableLinkedConnections",
                      reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
}

TEST_F(RegistryTest, WriteReadDelete) {
  const wchar_t* key = L"Software\\Zelt\\Test";
  std::wstring text = L"值 value";
  ASSERT_TRUE(RegWrite(HKEY_CURRENT_USER, key, REG_SZ, L"Name",
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       (text.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, key, L"Name"), text);
  EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, L"software\\zelt\\TEST", L"name"), text);

  // Absent keys and values, too-small buffers.
  EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, L"Software\\Nope", L"Name"), L"<none>");
  EXPECT_EQ(ReadSz(HKEY_CURRENT_USER, key, L"Nope"), L"<none>");
  BYTE small[2];
  DWORD type, size = sizeof small;
  EXPECT_FALSE(RegRead(HKEY_CURRENT_USER, key, &type, L"Name", small, &size));

  EXPECT_FALSE(RegDelete(HKEY_CURRENT_USER, L"Software\\Zelt"));  // has a subkey
  EXPECT_TRUE(RegDelete(HKEY_CURRENT_USER, key, L"Name"));
  EXPECT_FALSE(RegDelete(HKEY_CURRENT_USER, key, L"Name"));
  EXPECT_TRUE(RegDelete(HKEY_CURRENT_USER, key));
  EXPECT_FALSE(RegDelete(HKEY_CURRENT_USER, key));
}

TEST_F(RegistryTest, AllSonDeleteRemovesTheSubtree) {
  DWORD one = 1;
  for (const wchar_t* key : {L"Software\\Tree\\A\\B", L"Software\\Tree\\C"})
    ASSERT_TRUE(RegWrite(HKEY_LOCAL_MACHINE, key, REG_DWORD, L"v", reinterpret_cast<BYTE*>(&one),
                         sizeof one));
  EXPECT_TRUE(RegAllSonDelete(HKEY_LOCAL_MACHINE, L"Software\\Tree"));
  DWORD type, value, size = sizeof value;
  EXPECT_FALSE(RegRead(HKEY_LOCAL_MACHINE, L"Software\\Tree\\C", &type, L"v",
                       reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_FALSE(RegAllSonDelete(HKEY_LOCAL_MACHINE, L"Software\\Tree"));
}

TEST_F(PathTextTest, Table) {
  const struct {
    std::wstring got, want;
  } cases[] = {
      {GetFileName(L"C:\\dir\\file.txt", true), L"file.txt"},
      {GetFileName(L"file.txt", true), L""},
      {GetFileName(L"/home/u/file.txt", false), L"file.txt"},
      {GetFileName(L"/home/u/file.txt", true), L""},
      {GetFileSuffix(L"archive.tar.gz"), L"gz"},
      {GetFileSuffix(L"README"), L""},
      {GetParentPath(L"C:\\dir\\file.txt", true, false), L"C:\\dir"},
      {GetParentPath(L"C:\\dir\\file.txt", true, true), L"C:\\dir\\"},
      {GetParentPath(L"/a/b/c", false, false), L"/a/b"},
      {GetParentPath(L"name", false, true), L""},
      {GetTopParentPath(L"C:\\dir\\file.txt", true), L"C:\\"},
      {GetTopParentPath(L"a/b/c", false), L"a/"},
      {GetTopParentPath(L"plain", false), L"plain"},
      {GetRemoteFileName(L"http://host/files/app.rdp"), L"app.rdp"},
      {GetRemoteFileName(L"app.rdp"), L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(FolderTest, CreateDeepDirectory) {
  std::string base = MakeTempDir("deep");
  EXPECT_NE(CreateDeepDirectory(W(base + "/a/b/c").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
  EXPECT_NE(CreateDeepDirectory(W(base + "/a/b/c/").c_str()), 0);  // exists already
  WriteFile(base + "/file", "x");
  EXPECT_EQ(CreateDeepDirectory(W(base + "/file/sub").c_str()), 0);
  EXPECT_EQ(CreateDeepDirectory(L""), 0);
}

TEST_F(FolderTest, CreateDeepDirectoryUniqueNumbersTheCopies) {
  std::string base = MakeTempDir("unique");
  std::wstring x = W(base + "/p/X");
  EXPECT_NE(CreateDeepDirectory(x.c_str(), nullptr, 0, 0, true), 0);
  EXPECT_TRUE(fs::is_directory(base + "/p/X"));
  EXPECT_NE(CreateDeepDirectory(x.c_str(), nullptr, 0, 0, true), 0);
  EXPECT_TRUE(fs::is_directory(base + "/p/X (1)"));
  EXPECT_NE(CreateDeepDirectory(x.c_str(), nullptr, 0, 0, true), 0);
  EXPECT_TRUE(fs::is_directory(base + "/p/X (2)"));
  EXPECT_FALSE(fs::exists(base + "/p/X (3)"));
}

TEST_F(FolderTest, CreateMultipleDirectoryReportsTheLastCreation) {
  std::string base = MakeTempDir("multi");
  EXPECT_EQ(CreateMultipleDirectory(W(base + "/m/n")), 1);
  EXPECT_TRUE(fs::is_directory(base + "/m/n"));
  EXPECT_EQ(CreateMultipleDirectory(W(base + "/m/n/")), 0);
}

TEST_F(FolderTest, ExistenceSizesAndTimes) {
  std::string base = MakeTempDir("facts");
  fs::create_directories(base + "/s1/s2");
  WriteFile(base + "/a", "12345");
  WriteFile(base + "/s1/b", "123");
  WriteFile(base + "/s1/s2/c", "1");
  EXPECT_EQ(FileExists(W(base + "/a")), 1);
  EXPECT_EQ(FileExists(W(base + "/s1")), 1);
  EXPECT_EQ(FileExists(W(base + "/none")), 0);
  EXPECT_EQ(FolderExists(W(base + "/s1")), 1);
  EXPECT_EQ(FolderExists(W(base + "/a")), 0);
  EXPECT_EQ(GetFileSize(W(base + "/a")), 5);
  EXPECT_EQ(GetFileSize(W(base + "/none")), 0);
  EXPECT_EQ(GetFileSize(W(base + "/s1")), 0);

  std::uint64_t files = 0, folders = 0;
  EXPECT_EQ(GetFolderSize(W(base).c_str(), &files, &folders), 9u);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(folders, 2u);
  EXPECT_EQ(GetFolderSize(W(base + "/none").c_str()), 0u);

  auto when = fs::file_time_type::clock::now() - std::chrono::hours(50);
  fs::last_write_time(base + "/a", when);
  fs::last_write_time(base + "/s1", when);
  auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::file_clock::to_sys(when).time_since_epoch())
                      .count();
  EXPECT_EQ(GetFileTime(W(base + "/a"), 2), expected);
  EXPECT_EQ(GetFolderTime(W(base + "/s1"), 2), expected);
  EXPECT_GT(GetFileTime(W(base + "/a"), 1), 0);
  EXPECT_EQ(GetFileTime(W(base + "/none"), 2), 0);
  EXPECT_EQ(GetFolderTime(W(base + "/a"), 2), 0);  // not a folder
  EXPECT_EQ(GetFolderTime(W(base + "/none"), 1), 0);
}

TEST_F(FolderTest, DeleteFolderRemovesReadOnlyFilesAndFolders) {
  std::string base = MakeTempDir("del");
  fs::create_directories(base + "/x/ro_dir");
  WriteFile(base + "/x/ro_file", "data");
  WriteFile(base + "/x/ro_dir/inner", "data");
  chmod((base + "/x/ro_file").c_str(), 0444);
  chmod((base + "/x/ro_dir/inner").c_str(), 0444);
  chmod((base + "/x/ro_dir").c_str(), 0555);
  EXPECT_NE(DeleteFolder(W(base + "/x")), 0);
  EXPECT_FALSE(fs::exists(base + "/x"));
  EXPECT_EQ(DeleteFolder(W(base + "/x")), 0);
  WriteFile(base + "/plain", "x");
  EXPECT_EQ(DeleteFolder(W(base + "/plain")), 0);
  EXPECT_TRUE(fs::exists(base + "/plain"));
}

TEST_F(ReplaceFileContentsTest, LineWiseWithCrLfEnds) {
  const struct {
    std::string in, search, with, out;
  } cases[] = {
      {"a\nb", "a", "x", "x\r\nb\r\n"},  // a final line end is added
      {"aa\r\nb\r\n", "a", "aa", "aaaa\r\nb\r\n"},
      {"server port:i:3389\r\nfull:i:1\r\n", "3389", "19001",
       "server port:i:19001\r\nfull:i:1\r\n"},
      {"keep\n", "", "x", "keep\r\n"},  // empty search text: lines unchanged
      {"", "a", "b", ""},
      {"\n\n", "a", "b", "\r\n\r\n"},
  };
  std::string base = MakeTempDir("repl");
  for (const auto& c : cases) {
    WriteFile(base + "/f.txt", c.in);
    EXPECT_TRUE(ReplaceFileContents(W(base + "/f.txt"), W(base + "/f.tmp"), c.search, c.with));
    EXPECT_EQ(ReadFile(base + "/f.txt"), c.out) << c.in;
    EXPECT_FALSE(fs::exists(base + "/f.tmp"));
  }
}

TEST_F(ReplaceFileContentsTest, FailuresLeaveTheOriginalAlone) {
  std::string base = MakeTempDir("replfail");
  EXPECT_FALSE(ReplaceFileContents(W(base + "/none"), W(base + "/t"), "a", "b"));
  EXPECT_FALSE(fs::exists(base + "/t"));
  WriteFile(base + "/f", "abc\n");
  EXPECT_FALSE(ReplaceFileContents(W(base + "/f"), W(base + "/no/dir/t"), "a", "b"));
  EXPECT_FALSE(ReplaceFileContents(W(base + "/f"), W(base + "/f"), "a", "b"));
  EXPECT_EQ(ReadFile(base + "/f"), "abc\n");
}

TEST_F(SystemFactsTest, ClosestLinuxAnswers) {
  std::wstring missing = W(TempRoot() + "/no/such/place");
  EXPECT_EQ(GetDiskType(missing), 3);
  std::wstring here = W(TempRoot());
  int kind = GetDiskType(here);
  EXPECT_TRUE(kind >= 0 && kind <= 3);
  EXPECT_EQ(GetDllVersion(missing), 0u);
  EXPECT_EQ(GetCustomDriverName(missing), L"");
  GetDrives();
  std::wstring out = L"unchanged";
  int ok = ExpandSysEnvsByName(L"%PATH%", out);
  if (!ok) {
    EXPECT_EQ(out, L"unchanged");
  }
}

}  // namespace
