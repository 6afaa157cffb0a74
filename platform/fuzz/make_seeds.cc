// Writes the starting corpus of the two fuzzers: shortcuts from the test writer (every part
// present in turn), application entries, .ico files of every depth and a real PE file built
// with the mingw-w64 tools.   make_seeds SHORTCUT_DIR ICON_DIR WORK_DIR
#include <cstdio>
#include <string>

#include "platform/png_writer.h"
#include "tests/server_publish/icon_fixture.h"
#include "tests/support/lnk_writer.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_seeds SHORTCUT_DIR ICON_DIR WORK_DIR\n");
    return 2;
  }
  const std::string lnk_dir = argv[1], icon_dir = argv[2], work = argv[3];
  using zelt::test::LnkParts;
  LnkParts full;
  full.id_list = {L"C:\\", L"Windows", L"notepad.exe"};
  full.local_path = L"C:\\Windows\\";
  full.path_suffix = L"notepad.exe";
  full.unicode_link_info = true;
  full.name = L"Notepad";
  full.relative_path = L"..\\Windows\\notepad.exe";
  full.working_dir = L"C:\\Windows";
  full.arguments = L"/a \"b c\"";
  full.icon_location = L"%SystemRoot%\\system32\\shell32.dll";
  full.icon_env_location = L"%SystemRoot%\\system32\\shell32.dll";
  full.env_target = L"%windir%\\notepad.exe";
  full.icon_index = 3;
  LnkParts ansi = full;
  ansi.unicode = false;
  ansi.unicode_link_info = false;
  LnkParts id_only;
  id_only.id_list = full.id_list;
  zelt::test::WriteFile(lnk_dir + "/full.lnk", zelt::test::WriteLnk(full));
  zelt::test::WriteFile(lnk_dir + "/ansi.lnk", zelt::test::WriteLnk(ansi));
  zelt::test::WriteFile(lnk_dir + "/id_only.lnk", zelt::test::WriteLnk(id_only));
  zelt::test::WriteFile(lnk_dir + "/app.desktop",
                        "[Desktop Entry]\nType=Application\nName=App\n"
                        "Exec=\"/opt/my app/run\" --x %F\nIcon=app\nPath=/opt\n");

  using zelt::test::IconDib;
  using zelt::test::IconPattern;
  std::vector<zelt::test::IcoPart> parts;
  int n = 0;
  for (int bpp : {1, 4, 8, 24, 32}) {
    auto img = IconPattern(16 + bpp, 16 + bpp, bpp == 1 ? 2 : 16, bpp == 32);
    std::string dib = IconDib(img, bpp);
    parts.push_back({img.width, img.height, bpp, dib});
    zelt::test::WriteFile(icon_dir + "/dib" + std::to_string(n++), dib);
  }
  parts.push_back({32, 32, 32, zelt::platform::EncodePng(IconPattern(32, 32, 16, true))});
  std::string ico = zelt::test::IcoFile(parts);
  zelt::test::WriteFile(icon_dir + "/all.ico", ico);
  zelt::test::WriteFile(work + "/all.ico", ico);
  std::string exe =
      zelt::test::BuildPeWithIcons(work, {{"1", work + "/all.ico"}, {"APP", work + "/all.ico"}});
  if (exe.empty()) {
    std::fprintf(stderr, "make_seeds: the resource compiler or linker failed\n");
    return 1;
  }
  zelt::test::WriteFile(icon_dir + "/app.exe", zelt::test::ReadFile(exe));
  return 0;
}
