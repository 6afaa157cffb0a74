// The allow-list lookup: only aliases publishing wrote start, with the command line the entry
// allows, from executables, application entries or Windows paths through the drive map; the
// client's text only ever becomes argument words.
#include "services/rdphost/app_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "services/rdphost/rail_pdu.h"
#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace zelt::rdphost {
namespace {

using Words = std::vector<std::string>;

// Builds a temp tree holding an executable script, a non-executable text file, a drive_c folder
// containing Viewer.exe, and a desktop entry whose Exec runs the script with a %U field code, with
// Path /tmp.
class AppLaunchTest : public test::FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    dir_ = test::MakeTempDir("apps");
    tool_ = dir_ + "/tool";
    test::WriteFile(tool_, "#!/bin/sh\n");
    // Mode 0755 makes the script executable. notes.txt keeps the default mode, which gives the
    // "not executable" case.
    chmod(tool_.c_str(), 0755);
    test::WriteFile(dir_ + "/notes.txt", "text");
    mkdir((dir_ + "/drive_c").c_str(), 0755);
    mkdir((dir_ + "/drive_c/Program Files").c_str(), 0755);
    test::WriteFile(dir_ + "/drive_c/Program Files/Viewer.exe", "MZ");
    chmod((dir_ + "/drive_c/Program Files/Viewer.exe").c_str(), 0755);
    // The expected argv {tool, --open, -x} shows that the %U field code is dropped.
    test::WriteFile(dir_ + "/viewer.desktop",
                    "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + tool_ +
                        " --open %U -x\nPath=/tmp\n");
  }

  // What publishing writes: characters without a NUL, CommandLineSetting as a DWORD.
  void Publish(const std::string& alias, const std::string& path, DWORD setting = 1,
               const std::string& required = "") {
    // The entry's key is the allow-list key path with the alias appended.
    std::wstring key_path = std::wstring(kAllowListKey) + platform::Utf8ToWide(alias);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto put = [&](const wchar_t* name, const std::string& text) {
      std::wstring w = platform::Utf8ToWide(text);
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.data()),
                     static_cast<DWORD>(w.size() * sizeof(wchar_t)));
    };
    put(L"Path", path);
    put(L"RequiredCommandLine", required);
    // In the cases below, setting 1 passes the client's arguments through, 0 ignores them, and 2
    // uses only RequiredCommandLine.
    RegSetValueExW(key, L"CommandLineSetting", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&setting), sizeof setting);
    RegCloseKey(key);
  }

  std::string dir_, tool_;
};

// Only a program starting with exactly "||" yields an alias. The rejected forms are a single bar,
// an empty alias, backslash and dot segments, a newline, and a 261-character name.
TEST(AppLaunch, AliasesAreTheOnlyWayIn) {
  struct Case {
    std::string program, alias;
  } cases[] = {
      {"||notepad", "notepad"},
      {"||Zelt Viewer", "Zelt Viewer"},
      {"notepad", ""},
      {"|notepad", ""},
      {"||", ""},
      {"||a\\..\\b", ""},
      {"||a\nb", ""},
      {"||" + std::string(261, 'a'), ""},
      {"C:\\Windows\\x.exe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AliasOf(c.program), c.alias) << c.program;
}

TEST(AppLaunch, SplitsCommandLinesAsWindowsProgramsDo) {
  struct Case {
    std::string line;
    Words words;
  } cases[] = {
      {"", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"two words\" x", {"two words", "x"}},
      {"a\\\"b", {"a\"b"}},
      {"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},
      {"\"\"", {""}},
      {"x; rm -rf / $(id) `id` | cat", {"x;", "rm", "-rf", "/", "$(id)", "`id`", "|", "cat"}},
  };
  // The cases cover runs of spaces, quoted words, an escaped quote, backslashes kept before other
  // characters, an empty quoted word, and shell characters that stay plain words.
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
  // "a", then 998 spaces, then "a" gives two words: the long run of spaces is only a separator.
  EXPECT_EQ(SplitCommandLine(std::string(1000, 'a').replace(1, 998, std::string(998, ' '))).size(),
            2u);
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "w ";
  // 1000 words in give only 256 words out, so the word count is capped at 256.
  EXPECT_EQ(SplitCommandLine(many).size(), 256u);
}

TEST_F(AppLaunchTest, PlansFollowTheEntry) {
  Publish("tool-any", tool_, 1);
  Publish("tool-none", tool_, 0);
  Publish("tool-required", tool_, 2, "--fixed \"a b\"");
  Publish("viewer", dir_ + "/viewer.desktop", 1);
  // The stored path differs in case from the files under drive_c; the plan resolves it to the real
  // on-disk name.
  Publish("winviewer", "C:\\PROGRAM FILES\\viewer.exe", 0);
  Publish("gone", dir_ + "/missing", 1);
  Publish("text", dir_ + "/notes.txt", 1);
  Publish("folder", dir_, 1);
  // Q: is not in the drive map, so the program is reported as not found.
  Publish("unmapped", "Q:\\tool.exe", 1);
  // Maps the Windows drive C: to the drive_c folder.
  platform::DriveMap drives =
      platform::ParseDriveMap(platform::Utf8ToWide("C:=" + dir_ + "/drive_c"));

  struct Case {
    const char* name;
    std::string program, args;
    uint16_t result;
    Words argv;
  } cases[] = {
      {"client arguments allowed",
       "||tool-any",
       "-v \"my file\"",
       kExecOk,
       {tool_, "-v", "my file"}},
      {"client arguments ignored", "||tool-none", "-v", kExecOk, {tool_}},
      {"required arguments only", "||tool-required", "-v", kExecOk, {tool_, "--fixed", "a b"}},
      {"application entry", "||viewer", "", kExecOk, {tool_, "--open", "-x"}},
      {"alias in another case", "||VIEWER", "", kExecOk, {tool_, "--open", "-x"}},
      {"windows path", "||winviewer", "", kExecOk, {dir_ + "/drive_c/Program Files/Viewer.exe"}},
      {"not in the list", "||other", "", kExecNotInAllowList, {}},
      {"no alias", tool_, "", kExecNotInAllowList, {}},
      {"missing program", "||gone", "", kExecFileNotFound, {}},
      {"not executable", "||text", "", kExecFileNotFound, {}},
      {"a folder", "||folder", "", kExecFileNotFound, {}},
      {"unmapped drive", "||unmapped", "", kExecFileNotFound, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client's text reaches the plan only as argv words, never as a shell line.
    LaunchPlan plan = PlanLaunch(c.program, c.args, drives);
    EXPECT_EQ(plan.result, c.result) << plan.why;
    EXPECT_EQ(plan.argv, c.argv);
    if (c.result == kExecOk) {
      // On success, the program to run equals argv[0].
      EXPECT_EQ(plan.program, c.argv[0]);
    } else {
      // Every refusal carries a reason.
      EXPECT_FALSE(plan.why.empty());
    }
  }
  // The working directory comes from the desktop entry's Path line.
  EXPECT_EQ(PlanLaunch("||viewer", "", drives).working_dir, "/tmp");
}

TEST(AppLaunch, PortComesFromTheRegistryWhenSet) {
  // The registry is pointed at a fresh directory before the first read, so nothing sets the port
  // and the default 3389 is returned.
  test::SetEnv("ZELT_REGISTRY", test::MakeTempDir("reg-port").c_str());
  EXPECT_EQ(RegistryRdpPort(), 3389);
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                      L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
                      0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  DWORD port = 13389;
  // 4 is the size of the DWORD.
  RegSetValueExW(key, L"PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), 4);
  RegCloseKey(key);
  EXPECT_EQ(RegistryRdpPort(), 13389);
}

}  // namespace
}  // namespace zelt::rdphost
