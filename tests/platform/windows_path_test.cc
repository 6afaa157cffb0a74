// Windows paths on the host: the drive-map setting, the well-known variables, and the lookup
// that matches each component without regard to case and never leaves the mapped drive.
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_env.h"

namespace zelt::platform {
namespace {

TEST(WindowsPath, DriveMapSetting) {
  DriveMap map = ParseDriveMap(L" c:=/srv/wine/drive_c/ ; D:=/mnt/d;E:=relative;1:=/x;F=/y;;");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[L'C'], "/srv/wine/drive_c");
  EXPECT_EQ(map[L'D'], "/mnt/d");
  EXPECT_TRUE(ParseDriveMap(L"").empty());
}

TEST(WindowsPath, ExpandsKnownVariablesOnly) {
  EXPECT_EQ(ExpandWindowsVariables(L"%SystemRoot%\\system32\\shell32.dll"),
            L"C:\\Windows\\system32\\shell32.dll");
  EXPECT_EQ(ExpandWindowsVariables(L"%WINDIR%\\notepad.exe"), L"C:\\Windows\\notepad.exe");
  EXPECT_EQ(ExpandWindowsVariables(L"%ProgramFiles(x86)%\\A\\a.exe"),
            L"C:\\Program Files (x86)\\A\\a.exe");
  EXPECT_EQ(ExpandWindowsVariables(L"%USERPROFILE%\\x 100%"), L"%USERPROFILE%\\x 100%");
}

TEST(WindowsPath, ResolvesThroughTheDriveMapIgnoringCase) {
  std::string c = zelt::test::MakeTempDir("drive_c");
  std::string cmd = "mkdir -p '" + c + "/windows/System32' '" + c + "/Program Files/App'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  zelt::test::WriteFile(c + "/windows/notepad.exe", "MZ");
  zelt::test::WriteFile(c + "/windows/System32/shell32.dll", "MZ");
  zelt::test::WriteFile(c + "/Program Files/App/App.EXE", "MZ");
  DriveMap map = ParseDriveMap(L"C:=" + std::wstring(c.begin(), c.end()));
  struct Case {
    const wchar_t* path;
    std::string want;
  } cases[] = {
      {L"C:\\Windows\\notepad.exe", c + "/windows/notepad.exe"},
      {L"c:/WINDOWS/NOTEPAD.EXE", c + "/windows/notepad.exe"},
      {L"%SystemRoot%\\system32\\SHELL32.dll", c + "/windows/System32/shell32.dll"},
      {L"%ProgramFiles%\\app\\app.exe", c + "/Program Files/App/App.EXE"},
      {L"C:\\Windows\\..\\..\\..\\windows\\notepad.exe", c + "/windows/notepad.exe"},
      {L"C:\\Windows\\missing.exe", ""},
      {L"D:\\Windows\\notepad.exe", ""},
      {L"\\\\server\\share\\a.exe", ""},
      {L"notepad.exe", ""},
      {L"C:notepad.exe", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.path, k.path + wcslen(k.path)));
    EXPECT_EQ(ResolveWindowsPath(k.path, map), k.want);
  }
  std::wstring linux_path(c.begin(), c.end());
  EXPECT_EQ(ResolveWindowsPath(linux_path + L"/windows/notepad.exe", {}),
            c + "/windows/notepad.exe");
}

}  // namespace
}  // namespace zelt::platform
