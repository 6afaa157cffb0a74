// Application entries as a Linux host's shortcuts: the Exec line's program and arguments with
// quoting and field codes, the entries that are not applications, and the icon looked up in
// the icon-theme folders (nearest size, larger first, then pixmaps).
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "tests/support/test_env.h"

namespace zelt::platform {
namespace {

TEST(DesktopEntry, ParsesApplicationEntries) {
  struct Case {
    const char* text;
    bool ok;
    const wchar_t* program;
    const wchar_t* arguments;
    const wchar_t* icon;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nName=Editor\nExec=/opt/ed/bin/ed %F\nIcon=ed\n", true,
       L"/opt/ed/bin/ed", L"", L"ed"},
      {"# comment\n\n[Desktop Entry]\nName[de]=Rechner\nName=Calc\nType=Application\n"
       "Exec=\"/opt/my apps/calc\" --mode \"a \\\"b\\\"\" 100%% %u\nIcon=/usr/share/calc.png\n",
       true, L"/opt/my apps/calc", L"--mode a \"b\" 100%", L"/usr/share/calc.png"},
      {"[Desktop Entry]\nType=Application\nExec=/bin/tool\\sname -x\n[Desktop Action New]\n"
       "Exec=/bin/other\n",
       true, L"/bin/tool", L"name -x", L""},
      {"[Desktop Entry]\nType=Link\nURL=https://example.com/\n", false, L"", L"", L""},
      {"[Desktop Entry]\nType=Application\nName=No program\n", false, L"", L"", L""},
      {"[Desktop Entry]\nType=Application\nExec=%f %U\n", false, L"", L"", L""},
      {"[Desktop Entry]\nType=Application\nExec=\"/bin/unclosed\n", false, L"", L"", L""},
      {"[Other Group]\nType=Application\nExec=/bin/x\n", false, L"", L"", L""},
      {"Type=Application\n[Desktop Entry]\nExec=/bin/x\n", false, L"", L"", L""},
      {"", false, L"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DesktopEntry entry;
    std::string error;
    ASSERT_EQ(ParseDesktopEntry(c.text, &entry, &error), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(entry.program, c.program);
    EXPECT_EQ(entry.arguments, c.arguments);
    EXPECT_EQ(entry.icon, c.icon);
  }
}

TEST(DesktopEntry, BareProgramNamesAreFoundOnThePath) {
  std::string bin = zelt::test::MakeTempDir("bin");
  zelt::test::WriteFile(bin + "/mytool", "#!/bin/sh\n");
  chmod((bin + "/mytool").c_str(), 0755);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  zelt::test::SetEnv("PATH", (bin + ":/usr/bin:/bin").c_str());
  DesktopEntry entry;
  ASSERT_TRUE(ParseDesktopEntry("[Desktop Entry]\nType=Application\nExec=mytool %f\n", &entry));
  EXPECT_EQ(entry.program, Utf8ToWide(bin + "/mytool"));
  ASSERT_TRUE(ParseDesktopEntry("[Desktop Entry]\nType=Application\nExec=nosuchtool\n", &entry));
  EXPECT_EQ(entry.program, L"nosuchtool");
  zelt::test::SetEnv("PATH", saved_path.c_str());
}

TEST(DesktopEntry, ThemeIconsNearestSizeThenPixmaps) {
  std::string home = zelt::test::MakeTempDir("data-home");
  std::string shared = zelt::test::MakeTempDir("data-dirs");
  zelt::test::SetEnv("XDG_DATA_HOME", home.c_str());
  zelt::test::SetEnv("XDG_DATA_DIRS", shared.c_str());
  zelt::test::SetEnv("HOME", zelt::test::MakeTempDir("home").c_str());
  auto put = [](const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + folder + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    zelt::test::WriteFile(path, "png");
  };
  put(shared + "/icons/hicolor/16x16/apps/ed.png");
  put(shared + "/icons/hicolor/48x48/apps/ed.png");
  put(shared + "/icons/hicolor/256x256/apps/ed.png");
  put(shared + "/icons/hicolor/24x24@2/apps/sharp.png");
  put(shared + "/icons/hicolor/32x32/apps/sharp.png");
  put(home + "/icons/hicolor/22x22/apps/mine.png");
  put(shared + "/icons/hicolor/64x64/apps/mine.png");
  put(shared + "/pixmaps/old.png");

  EXPECT_EQ(FindThemeIcon(L"ed", 32), shared + "/icons/hicolor/48x48/apps/ed.png");
  EXPECT_EQ(FindThemeIcon(L"sharp", 32), shared + "/icons/hicolor/32x32/apps/sharp.png");
  EXPECT_EQ(FindThemeIcon(L"mine", 32), home + "/icons/hicolor/22x22/apps/mine.png");
  EXPECT_EQ(FindThemeIcon(L"old", 32), shared + "/pixmaps/old.png");
  EXPECT_EQ(FindThemeIcon(L"old.png", 32), shared + "/pixmaps/old.png");
  EXPECT_EQ(FindThemeIcon(Utf8ToWide(shared + "/pixmaps/old.png"), 32),
            shared + "/pixmaps/old.png");
  EXPECT_EQ(FindThemeIcon(L"missing", 32), "");
  EXPECT_EQ(FindThemeIcon(L"../pixmaps/old", 32), "");
  EXPECT_EQ(FindThemeIcon(L"", 32), "");
}

}  // namespace
}  // namespace zelt::platform
