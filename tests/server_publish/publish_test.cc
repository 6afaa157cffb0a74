// Publishing on the server machine without the cloud: shortcuts and program files with their
// icons, the Remote Desktop configuration file, the allow-list entry, file renaming and the
// records of tb_yx_apps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/files.h"
#include "common/log.h"
#include "common/registry.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/icon_reader.h"
#include "platform/png_writer.h"
#include "platform/registry.h"
#include "server/publish_api.h"
#include "tests/server_publish/icon_fixture.h"
#include "tests/server_publish/publish_fixture.h"
#include "tests/support/lnk_writer.h"

namespace zelt::test {
namespace {

using zelt::platform::IconImage;

std::wstring W(const std::string& s) { return zelt::platform::Utf8ToWide(s); }

void ExpectPngOf(const std::string& path, const IconImage& want) {
  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1A\n"), 0) << path;
  IconImage got;
  ASSERT_TRUE(zelt::platform::DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), &got));
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_TRUE(got.argb == want.argb);
}

// A Windows installation in a folder that the DriveMap setting names as C:, with Notepad and a
// library of two icon groups built by the resource compiler.
class ShortcutTest : public PublishFixture {
 protected:
  void SetUp() override {
    PublishFixture::SetUp();
    drive_c_ = MakeTempDir("drive_c");
    ASSERT_EQ(std::system(("mkdir -p '" + drive_c_ + "/Windows/System32'").c_str()), 0);
    SetVantorConfig(L"Settings", L"DriveMap", (L"C:=" + W(drive_c_)).c_str());
    std::string work = MakeTempDir("icons");
    WriteFile(work + "/note.ico",
              IcoFile({{16, 16, 8, IconDib(note16_, 8)}, {32, 32, 32, IconDib(note32_, 32)}}));
    WriteFile(work + "/one.ico", IcoFile({{32, 32, 4, IconDib(one_, 4)}}));
    WriteFile(work + "/two.ico", IcoFile({{48, 48, 24, IconDib(two_, 24)}}));
    std::string notepad = BuildPeWithIcons(work, {{"2", work + "/note.ico"}}, "notepad.exe");
    std::string shell =
        BuildPeWithIcons(work, {{"1", work + "/one.ico"}, {"5", work + "/two.ico"}}, "shell32.dll");
    ASSERT_FALSE(notepad.empty() || shell.empty()) << "windres or ld failed";
    ASSERT_EQ(std::rename(notepad.c_str(), (drive_c_ + "/Windows/notepad.exe").c_str()), 0);
    ASSERT_EQ(std::rename(shell.c_str(), (drive_c_ + "/Windows/System32/shell32.dll").c_str()), 0);
    links_ = MakeTempDir("links");
  }

  std::string Link(const std::string& file, const LnkParts& parts) {
    std::string path = links_ + "/" + file;
    WriteFile(path, WriteLnk(parts));
    return path;
  }

  IconImage note16_ = IconPattern(16, 16, 4), note32_ = IconPattern(32, 32, 16, true);
  IconImage one_ = IconPattern(32, 32, 5), two_ = IconPattern(48, 48, 7);
  std::string drive_c_, links_;
};

TEST_F(ShortcutTest, NotepadShortcutGivesNameTargetIconConfigurationAndAllowList) {
  LnkParts parts;
  parts.local_path = L"C:\\Windows\\notepad.exe";
  parts.id_list = {L"C:\\", L"Windows", L"notepad.exe"};
  std::wstring name, target;
  ASSERT_TRUE(GetShortcutInfo(W(Link("Notepad.lnk", parts)).c_str(), name, target));
  EXPECT_EQ(name, L"Notepad");
  EXPECT_EQ(target, L"C:\\Windows\\notepad.exe");
  // No icon location: the target's own icon, its large image.
  ExpectPngOf(DataFile("Notepad.ico"), note32_);

  std::wstring path;
  ASSERT_TRUE(CreateRDPConfig(target, name, path));
  EXPECT_EQ(path, W(DataFile("Notepad.rdp")));
  EXPECT_EQ(ReadFile(DataFile("Notepad.rdp")),
            "allow desktop composition:i:1\n"
            "allow font smoothing:i:1\n"
            "alternate full address:s:127.0.0.1\n"
            "server port:i:3390\n"
            "alternate shell:s:rdpinit.exe\n"
            "devicestoredirect:s:*\n"
            "full address:s:127.0.0.1\n"
            "disableremoteappcapscheck:i:1\n"
            "drivestoredirect:s:*\n"
            "prompt for credentials on client:i:1\n"
            "promptcredentialonce:i:0\n"
            "redirectcomports:i:1\n"
            "redirectdrives:i:1\n"
            "remoteapplicationmode:i:1\n"
            "remoteapplicationname:s:Notepad\n"
            "remoteapplicationprogram:s:||Notepad\n"
            "span monitors:i:1\n"
            "use multimon:i:1\n"
            "screen mode id:i:1\n"
            "winposstr:s:0,3,0,0,800,600\n"
            "connection type:i:3\n"
            "bitmapcachepersistenable:i:1\n");

  const std::wstring key = std::wstring(zelt::publish::kAllowListKey) + L"Notepad";
  struct Value {
    const wchar_t* name;
    DWORD type;
    std::wstring text;
    DWORD number;
  } values[] = {{L"CommandLineSetting", REG_DWORD, L"", 1},
                {L"IconIndex", REG_DWORD, L"", 0},
                {L"IconPath", REG_SZ, target, 0},
                {L"Name", REG_SZ, L"Notepad", 0},
                {L"Path", REG_SZ, target, 0},
                {L"RequiredCommandLine", REG_SZ, L"", 0},
                {L"ShowInTSWA", REG_DWORD, L"", 0},
                {L"VPath", REG_SZ, target, 0}};
  for (const Value& v : values) {
    SCOPED_TRACE(zelt::platform::WideToUtf8(v.name));
    wchar_t data[300] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_TRUE(RegRead(HKEY_LOCAL_MACHINE, key.c_str(), &type, v.name,
                        reinterpret_cast<BYTE*>(data), &size));
    EXPECT_EQ(type, v.type);
    if (v.type == REG_DWORD) {
      ASSERT_EQ(size, 4u);
      EXPECT_EQ(*reinterpret_cast<DWORD*>(data), v.number);
    } else {
      // The characters without a terminating NUL.
      ASSERT_EQ(size, v.text.size() * sizeof(wchar_t));
      EXPECT_EQ(std::wstring(data, size / sizeof(wchar_t)), v.text);
    }
  }

  // Publishing the name again rewrites the file and replaces the entry whole.
  ASSERT_TRUE(RegWrite(HKEY_LOCAL_MACHINE, (key + L"\\Stale").c_str(), REG_DWORD, L"x",
                       reinterpret_cast<const BYTE*>(&values[0].number), 4));
  ASSERT_TRUE(CreateRDPConfig(L"C:\\Other\\app.exe", name, path));
  EXPECT_NE(ReadFile(DataFile("Notepad.rdp")).find("remoteapplicationprogram:s:||Notepad\n"),
            std::string::npos);
  HKEY stale = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (key + L"\\Stale").c_str(), 0, KEY_READ, &stale),
            ERROR_SUCCESS);
}

TEST_F(ShortcutTest, ShortcutAndProgramFileVariants) {
  std::string desktop_icons = MakeTempDir("xdg");
  ASSERT_EQ(std::system(("mkdir -p '" + desktop_icons + "/icons/hicolor/32x32/apps'").c_str()), 0);
  ASSERT_TRUE(
      zelt::platform::WritePng(desktop_icons + "/icons/hicolor/32x32/apps/editor.png", one_));
  SetEnv("XDG_DATA_DIRS", desktop_icons.c_str());
  SetEnv("XDG_DATA_HOME", (desktop_icons + "/none").c_str());
  std::string program = links_ + "/Tool.v2.exe";
  ASSERT_EQ(std::system(("cp '" + drive_c_ + "/Windows/notepad.exe' '" + program + "'").c_str()),
            0);
  std::string elf = links_ + "/plainprogram";
  WriteFile(elf,
            "\x7f"
            "ELF");
  WriteFile(links_ + "/editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Editor\nExec=/opt/ed/ed %F\nIcon=editor\n");
  WriteFile(links_ + "/Broken.desktop", "[Desktop Entry]\nType=Link\n");

  auto with = [](auto change) {
    LnkParts s;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    std::string file;
    bool loads;
    std::wstring name;
    std::wstring target;
    const IconImage* icon;  // expected in "<name>.ico", or none
  } cases[] = {
      {"icon location with an index names the second group",
       Link("Viewer.lnk", with([](LnkParts& s) {
              s.local_path = L"C:\\Apps\\viewer.exe";
              s.icon_location = L"C:\\WINDOWS\\system32\\SHELL32.DLL";
              s.icon_index = 1;
            })),
       true, L"Viewer", L"C:\\Apps\\viewer.exe", &two_},
      {"icon location by resource id in its environment form",
       Link("Calc.lnk", with([](LnkParts& s) {
              s.env_target = L"%windir%\\system32\\calc.exe";
              s.local_path = L"C:\\Windows\\system32\\calc.exe";
              s.icon_env_location = L"%SystemRoot%\\system32\\shell32.dll";
              s.icon_location = L"C:\\Windows\\system32\\shell32.dll";
              s.icon_index = -1;
            })),
       true, L"Calc", L"%windir%\\system32\\calc.exe", &one_},
      {"environment target still finds its icon",
       Link("Note2.lnk", with([](LnkParts& s) { s.env_target = L"%windir%\\notepad.exe"; })), true,
       L"Note2", L"%windir%\\notepad.exe", &note32_},
      {"a file name without a dot gives an empty name",
       Link("NoDot", with([](LnkParts& s) { s.local_path = L"C:\\Windows\\notepad.exe"; })), true,
       L"", L"C:\\Windows\\notepad.exe", nullptr},
      {"dots cut the name at the first one",
       Link("My.App.lnk", with([](LnkParts& s) { s.local_path = L"C:\\missing\\app.exe"; })), true,
       L"My", L"C:\\missing\\app.exe", nullptr},
      {"Chinese and blanks in the name",
       Link("记事 本.lnk", with([](LnkParts& s) { s.local_path = L"C:\\Windows\\notepad.exe"; })),
       true, L"记事 本", L"C:\\Windows\\notepad.exe", &note32_},
      {"a broken shortcut cannot be loaded", links_ + "/Broken.lnk", false, L"", L"", nullptr},
      {"application entry with a theme icon", links_ + "/editor.desktop", true, L"editor",
       L"/opt/ed/ed", &one_},
      {"application entry that is no application", links_ + "/Broken.desktop", false, L"", L"",
       nullptr},
      {"program file with its own icon", program, true, L"Tool", W(program), &note32_},
      {"program file without an icon", elf, true, L"", W(elf), nullptr},
      {"missing file", links_ + "/Missing.lnk", false, L"", L"", nullptr},
      {"a folder is no program", links_, false, L"", L"", nullptr},
  };
  WriteFile(links_ + "/Broken.lnk",
            WriteLnk(with([](LnkParts& s) { s.local_path = L"C:\\x.exe"; })).substr(0, 90));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring name = L"unchanged", target = L"unchanged";
    bool loaded = GetShortcutInfo(W(c.file).c_str(), name, target);
    ASSERT_EQ(loaded, c.loads);
    if (!c.loads) {
      EXPECT_EQ(name, L"unchanged");
      continue;
    }
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(target, c.target);
    std::string icon = DataFile(zelt::platform::WideToUtf8(c.name) + ".ico");
    if (c.icon) {
      ExpectPngOf(icon, *c.icon);
    } else {
      EXPECT_FALSE(FileExists(W(icon)));
    }
  }

  wchar_t buffer[16];
  std::string notepad_link =
      Link("N.lnk", with([](LnkParts& s) { s.local_path = L"C:\\Windows\\notepad.exe"; }));
  ASSERT_TRUE(GetShortcutTarget(W(notepad_link).c_str(), buffer, 16));
  EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\note");  // cut to the buffer
  EXPECT_FALSE(GetShortcutTarget(W(links_ + "/Broken.lnk").c_str(), buffer, 16));
  EXPECT_FALSE(GetShortcutTarget(W(Link("E.lnk", with([](LnkParts& s) { s.name = L"x"; }))).c_str(),
                                 buffer, 16));
  EXPECT_EQ(GetFileName2(L"Foo.lnk"), L"Foo");
  EXPECT_EQ(GetFileName2(L"Foo"), L"");
  EXPECT_EQ(GetFileName2(L".hidden"), L"");
}

TEST_F(PublishFixture, ConfigurationFileInTheAnsiCodePageAndItsFailures) {
  SetEnv("ZELT_ANSI_CODEPAGE", "GBK");
  std::wstring path;
  ASSERT_TRUE(CreateRDPConfig(L"C:\\工具\\编辑.exe", L"编辑", path));
  std::string bytes = ReadFile(DataFile("编辑.rdp"));
  // GBK bytes of the name, single line feeds.
  EXPECT_NE(bytes.find("remoteapplicationprogram:s:||\xB1\xE0\xBC\xAD\n"), std::string::npos);
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  SetEnv("ZELT_ANSI_CODEPAGE", nullptr);

  // Names that are no plain file name touch no file and no key, and the log says why.
  for (const wchar_t* bad : {L"../evil", L"a/b", L"a\\b", L"..", L"tab\there", L""}) {
    SCOPED_TRACE(zelt::platform::WideToUtf8(bad));
    path = L"unchanged";
    EXPECT_FALSE(CreateRDPConfig(L"C:\\x.exe", bad, path));
    EXPECT_EQ(path, L"unchanged");
  }
  EXPECT_FALSE(FileExists(W(appdata_ + "/evil.rdp")));
  std::string log =
      ReadFile(zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_NE(log.find("path separator"), std::string::npos);
  EXPECT_NE(log.find("control character"), std::string::npos);

  // A file that cannot be written: log line and false, no key.
  ASSERT_EQ(std::system(("mkdir -p '" + DataFile("Blocked.rdp") + "/inner'").c_str()), 0);
  EXPECT_FALSE(CreateRDPConfig(L"C:\\x.exe", L"Blocked", path));
  log = ReadFile(zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_NE(log.find(": RDP文件生成失败"), std::string::npos);

  // A hive that refuses the key: the file is written but the result is false.
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  path = L"unchanged";
  EXPECT_FALSE(CreateRDPConfig(L"C:\\x.exe", L"NoRights", path));
  EXPECT_EQ(path, L"unchanged");
}

TEST_F(PublishFixture, RenameFileModes) {
  auto make = [this](const std::string& name) {
    WriteFile(DataFile(name), name);
    return W(DataFile(name));
  };
  EXPECT_EQ(RenameFile(make("a.ico"), W(DataFile("56.ico")), 0), 1);
  EXPECT_EQ(ReadFile(DataFile("56.ico")), "a.ico");
  EXPECT_EQ(RenameFile(make("b.ico"), W(DataFile("56.ico")), 0), 0);  // never overwrites
  EXPECT_EQ(ReadFile(DataFile("56.ico")), "a.ico");
  EXPECT_EQ(RenameFile(W(DataFile("missing")), W(DataFile("x")), 1), 0);
  EXPECT_EQ(RenameFile(W(DataFile("b.ico")), W(DataFile("56.ico")), 2), 1);
  EXPECT_EQ(ReadFile(DataFile("56(1).ico")), "b.ico");
  EXPECT_EQ(RenameFile(make("c.tar.gz"), W(DataFile("56.ico")), 2), 1);
  EXPECT_EQ(ReadFile(DataFile("56(2).ico")), "c.tar.gz");
  EXPECT_EQ(RenameFile(make("d"), W(DataFile("plain")), 2), 1);
  EXPECT_EQ(RenameFile(make("e"), W(DataFile("plain")), 2), 1);
  EXPECT_EQ(ReadFile(DataFile("plain(1)")), "e");
  EXPECT_EQ(RenameFile(make("f"), W(DataFile("g")), 7), 1);  // other modes do nothing
  EXPECT_EQ(ReadFile(DataFile("f")), "f");
  EXPECT_FALSE(FileExists(W(DataFile("g"))));
}

TEST_F(PublishFixture, AppRecords) {
  User& u = *user_;
  EXPECT_TRUE(u.GetAppsList().empty());
  EXPECT_EQ(u.GetCloudAppID(L"a"), 0);
  // Quotes, percent signs and Chinese are values, never statement text.
  const std::wstring odd = L"say \"hi\"; DROP TABLE tb_yx_apps; -- 100% 记事";
  ASSERT_TRUE(u.UpdateAppInfo(L"g", L"a", L"", L"a.rdp", "rdp", "m1", 1234, 56));
  ASSERT_TRUE(u.UpdateAppInfo(L"g", L"b", L"", L"b.rdp", "rdp", "m2", 10, 57));
  ASSERT_TRUE(u.UpdateAppInfo(L"g", odd, odd, L"o.rdp", "rdp", "m3", 11, 58));
  ASSERT_TRUE(u.UpdateAppInfo(L"g", L"", L"", L".rdp", "rdp", "m4", 12, 59));
  // An existing group and name: only the cloud id changes.
  ASSERT_TRUE(u.UpdateAppInfo(L"g", L"a", L"other", L"x.rdp", "xxx", "m9", 1, 60));
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].app, "a");
  EXPECT_EQ(rows[0].cloud_id, 60);
  EXPECT_EQ(rows[0].custom, "");
  EXPECT_EQ(rows[0].file_name, "a.rdp");
  EXPECT_EQ(rows[0].suffix, "rdp");
  EXPECT_EQ(rows[0].md5, "m1");
  EXPECT_EQ(rows[0].size, 1234);
  EXPECT_NEAR(static_cast<double>(rows[0].created), static_cast<double>(std::time(nullptr)), 60);
  EXPECT_EQ(rows[2].app, zelt::platform::WideToUtf8(odd));
  EXPECT_EQ(u.GetCloudAppID(odd), 58);

  EXPECT_TRUE(u.UpdateAppName(L"g", L"记事本 Pro", 57));
  EXPECT_FALSE(u.UpdateAppName(L"other group", L"x", 57));
  EXPECT_EQ(Rows()[1].custom, "记事本 Pro");

  // An empty list deletes only the row with the empty name.
  EXPECT_TRUE(u.DeleteAppsByAppName({}));
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_TRUE(u.DeleteAppsByAppName({L"a", L"b"}));
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].app, zelt::platform::WideToUtf8(odd));
  EXPECT_FALSE(u.DeleteAppsByAppName({L"a"}));
  EXPECT_TRUE(u.DeleteAppsTable());
  EXPECT_FALSE(u.DeleteAppsTable());

  // Without the table nothing runs and the results are the defaults.
  {
    CppSQLite3DB db;
    zelt::store::OpenDatabase(db, u.db_path());
    db.execDML("DROP TABLE tb_yx_apps;");
    db.close();
  }
  EXPECT_FALSE(u.UpdateAppInfo(L"g", L"a", L"", L"a.rdp", "rdp", "m", 1, 1));
  EXPECT_TRUE(u.GetAppsList().empty());
  EXPECT_EQ(u.GetCloudAppID(L"a"), 0);
}

}  // namespace
}  // namespace zelt::test
