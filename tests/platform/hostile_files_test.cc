// Hand-made hostile shortcut, icon and program files in one table: truncated, oversized, cyclic
// or lying in a length, offset or count. Each is written to disk and read through the file
// functions the publishing code uses; every one must give "no shortcut" or "no icon", never a
// crash or a read beyond the file (the fuzzers run the same parsers under the sanitizers).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/icon_reader.h"
#include "platform/png_writer.h"
#include "platform/shell_link.h"
#include "tests/server_publish/icon_fixture.h"
#include "tests/support/lnk_writer.h"
#include "tests/support/test_env.h"

namespace zelt::platform {
namespace {

uint32_t Le16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
uint32_t Le32(const std::string& s, size_t at) { return Le16(s, at) | (Le16(s, at + 2) << 16); }
void Set16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Set32(std::string& s, size_t at, uint32_t v) {
  Set16(s, at, v & 0xFFFF);
  Set16(s, at + 2, v >> 16);
}

// A small shortcut with every part present, and where its parts start.
struct Lnk {
  std::string bytes;
  size_t id_list = 0x4C;  // the ID list's size field
  size_t link_info = 0;   // the link info's size field
  size_t strings = 0;     // the first counted string
  size_t extra = 0;       // the first extra-data block
};
Lnk MakeLnk() {
  zelt::test::LnkParts parts;
  parts.id_list = {L"C:\\", L"Windows", L"notepad.exe"};
  parts.local_path = L"C:\\Windows\\notepad.exe";
  parts.name = L"Notepad";
  parts.env_target = L"%windir%\\notepad.exe";
  Lnk l;
  l.bytes = zelt::test::WriteLnk(parts);
  l.link_info = l.id_list + 2 + Le16(l.bytes, l.id_list);
  l.strings = l.link_info + Le32(l.bytes, l.link_info);
  l.extra = l.strings + 2 + 2 * 7;
  return l;
}

// A minimal PE32+ file: one section holding a resource tree with one icon group (id 1) naming
// one icon (id 1) whose image is `image`.
struct Pe {
  std::string bytes;
  size_t lfanew = 0x3C;
  size_t sections_count = 0x46;
  size_t optional_size = 0x54;
  size_t resource_rva = 0x58 + 112 + 16;
  size_t section = 0x148;
  size_t root = 0x200;          // resource directory root in the file
  size_t group_data_entry = 0;  // file offset of the group's data entry
  size_t group = 0;             // file offset of the group's bytes
  size_t icon_type_entry = 0x200 + 16;
};
Pe MakePe(const std::string& image) {
  Pe pe;
  std::string f(0x200, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  Set32(f, 0x3C, 0x40);
  f.replace(0x40, 4, std::string("PE\0\0", 4));
  Set16(f, 0x44, 0x8664);
  Set16(f, 0x46, 1);    // one section
  Set16(f, 0x54, 240);  // optional header of PE32+ with 16 directories
  Set16(f, 0x58, 0x20B);
  Set32(f, 0x58 + 108, 16);
  // Resource tree, offsets from its root: root(0) -> types 3 at 0x20, 14 at 0x38;
  // names at 0x20 (icon id 1 -> 0x50) and 0x38 (group id 1 -> 0x68); languages at 0x50 and
  // 0x68 pointing at data entries 0x80 (icon) and 0x90 (group); data from 0xA0.
  std::string r(0xA0, '\0');
  auto dir = [&](size_t at, uint32_t id, uint32_t target) {
    Set16(r, at + 14, 1);
    Set32(r, at + 16, id);
    Set32(r, at + 20, target);
  };
  Set16(r, 14, 2);
  Set32(r, 16, 3);
  Set32(r, 20, 0x80000000u | 0x20);
  Set32(r, 24, 14);
  Set32(r, 28, 0x80000000u | 0x38);
  r.resize(0x20);
  r += std::string(0x80, '\0');
  dir(0x20, 1, 0x80000000u | 0x50);
  dir(0x38, 1, 0x80000000u | 0x68);
  dir(0x50, 1033, 0x80);
  dir(0x68, 1033, 0x90);
  std::string group;
  zelt::test::icon_detail::Put16(group, 0);
  zelt::test::icon_detail::Put16(group, 1);
  zelt::test::icon_detail::Put16(group, 1);
  group += std::string("\x20\x20\x00\x00", 4);
  zelt::test::icon_detail::Put16(group, 1);
  zelt::test::icon_detail::Put16(group, 32);
  zelt::test::icon_detail::Put32(group, static_cast<uint32_t>(image.size()));
  zelt::test::icon_detail::Put16(group, 1);
  const uint32_t image_at = 0xA0;
  const uint32_t group_at = static_cast<uint32_t>(0xA0 + image.size());
  Set32(r, 0x80, 0x1000 + image_at);
  Set32(r, 0x84, static_cast<uint32_t>(image.size()));
  Set32(r, 0x90, 0x1000 + group_at);
  Set32(r, 0x94, static_cast<uint32_t>(group.size()));
  r += image + group;
  Set32(f, pe.resource_rva, 0x1000);
  Set32(f, pe.resource_rva + 4, static_cast<uint32_t>(r.size()));
  f.replace(0x148, 6, ".rsrc\0", 6);
  Set32(f, 0x148 + 8, static_cast<uint32_t>(r.size()));
  Set32(f, 0x148 + 12, 0x1000);
  Set32(f, 0x148 + 16, static_cast<uint32_t>(r.size()));
  Set32(f, 0x148 + 20, 0x200);
  pe.bytes = f + r;
  pe.group_data_entry = 0x200 + 0x90;
  pe.group = 0x200 + group_at;
  return pe;
}

uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

enum class Kind { kLnk, kIcon, kPe };

struct Hostile {
  const char* what;
  Kind kind;
  std::function<std::string()> make;
};

std::string Dib32() { return zelt::test::IconDib(zelt::test::IconPattern(32, 32, 16, true), 32); }
std::string Ico(const std::string& image) { return zelt::test::IcoFile({{32, 32, 32, image}}); }

TEST(HostileFiles, GiveNoShortcutAndNoIcon) {
  // Sanity: the unbroken originals are read.
  {
    Lnk l = MakeLnk();
    ShellLink link;
    std::string error;
    ASSERT_TRUE(ParseShellLink(l.bytes.data(), l.bytes.size(), &link, &error)) << error;
    ASSERT_EQ(link.name, L"Notepad");
    Pe pe = MakePe(Dib32());
    IconImage img;
    ASSERT_TRUE(
        ReadPeIcon(reinterpret_cast<const uint8_t*>(pe.bytes.data()), pe.bytes.size(), 0, &img));
    ASSERT_EQ(img.width, 32);
  }
  auto lnk = [](std::function<void(Lnk&)> change) {
    return [change] {
      Lnk l = MakeLnk();
      change(l);
      return l.bytes;
    };
  };
  auto pe = [](std::function<void(Pe&)> change) {
    return [change] {
      Pe p = MakePe(Dib32());
      change(p);
      return p.bytes;
    };
  };
  auto dib = [](std::function<void(std::string&)> change) {
    return [change] {
      std::string d = Dib32();
      change(d);
      return Ico(d);
    };
  };
  const Hostile cases[] = {
      {"empty shortcut", Kind::kLnk, [] { return std::string(); }},
      {"header cut short", Kind::kLnk, lnk([](Lnk& l) { l.bytes.resize(0x4B); })},
      {"header size lies", Kind::kLnk, lnk([](Lnk& l) { l.bytes[0] = 0x4D; })},
      {"wrong class id", Kind::kLnk, lnk([](Lnk& l) { l.bytes[19] = 0x47; })},
      {"ID list longer than the file", Kind::kLnk,
       lnk([](Lnk& l) { Set16(l.bytes, l.id_list, 0xFFFF); })},
      {"ID list item of size 1", Kind::kLnk, lnk([](Lnk& l) { Set16(l.bytes, l.id_list + 2, 1); })},
      {"ID list item beyond its list", Kind::kLnk,
       lnk([](Lnk& l) { Set16(l.bytes, l.id_list + 2, 0x7000); })},
      {"ID list without its terminal item", Kind::kLnk,
       lnk([](Lnk& l) { Set16(l.bytes, l.id_list, Le16(l.bytes, l.id_list) - 2); })},
      {"link info size of 4 GiB", Kind::kLnk,
       lnk([](Lnk& l) { Set32(l.bytes, l.link_info, 0xFFFFFFFFu); })},
      {"link info smaller than its header", Kind::kLnk,
       lnk([](Lnk& l) { Set32(l.bytes, l.link_info, 8); })},
      {"link info header beyond the link info", Kind::kLnk,
       lnk([](Lnk& l) { Set32(l.bytes, l.link_info + 4, 0x400); })},
      {"base path offset beyond the link info", Kind::kLnk,
       lnk([](Lnk& l) { Set32(l.bytes, l.link_info + 16, 0x10000); })},
      {"base path without its terminating NUL", Kind::kLnk, lnk([](Lnk& l) {
         size_t total = Le32(l.bytes, l.link_info);
         for (size_t i = l.link_info + 0x2D; i < l.link_info + total; ++i) {
           if (l.bytes[i] == 0) l.bytes[i] = 'x';
         }
       })},
      {"volume id larger than the link info", Kind::kLnk,
       lnk([](Lnk& l) { Set32(l.bytes, l.link_info + 0x1C, 0x7FFFFFFF); })},
      {"string longer than the file", Kind::kLnk,
       lnk([](Lnk& l) { Set16(l.bytes, l.strings, 0xFFFF); })},
      {"file ends inside a string", Kind::kLnk, lnk([](Lnk& l) { l.bytes.resize(l.strings + 6); })},
      {"extra block of 4 GiB", Kind::kLnk,
       lnk([](Lnk& l) { Set32(l.bytes, l.extra, 0xFFFFFFF0u); })},
      {"extra block smaller than its own header", Kind::kLnk,
       lnk([](Lnk& l) { Set32(l.bytes, l.extra, 5); })},
      {"environment block of the wrong size", Kind::kLnk, lnk([](Lnk& l) {
         Set32(l.bytes, l.extra, 0x100);
         l.bytes.resize(l.extra + 0x100);
         l.bytes += std::string(4, '\0');
       })},
      {"icon directory of no images", Kind::kIcon,
       [] {
         std::string ico = Ico(Dib32());
         Set16(ico, 4, 0);
         return ico;
       }},
      {"icon directory counting more images than the file holds", Kind::kIcon,
       [] {
         std::string ico = Ico(Dib32());
         Set16(ico, 4, 60000);
         return ico;
       }},
      {"image offset beyond the file", Kind::kIcon,
       [] {
         std::string ico = Ico(Dib32());
         Set32(ico, 6 + 12, 0x7FFFFFF0);
         return ico;
       }},
      {"image offset and length wrap around", Kind::kIcon,
       [] {
         std::string ico = Ico(Dib32());
         Set32(ico, 6 + 8, 0xFFFFFFF0u);
         Set32(ico, 6 + 12, 0x20);
         return ico;
       }},
      {"bitmap header size beyond the image", Kind::kIcon,
       dib([](std::string& d) { Set32(d, 0, 0xFFFF); })},
      {"bitmap of 100000 pixels across", Kind::kIcon,
       dib([](std::string& d) { Set32(d, 4, 100000); })},
      {"bitmap of negative width", Kind::kIcon,
       dib([](std::string& d) { Set32(d, 4, 0xFFFFFFE0u); })},
      {"bitmap height that is odd", Kind::kIcon, dib([](std::string& d) { Set32(d, 8, 63); })},
      {"bitmap of 7 bits per pixel", Kind::kIcon, dib([](std::string& d) { Set16(d, 14, 7); })},
      {"compressed bitmap", Kind::kIcon, dib([](std::string& d) { Set32(d, 16, 1); })},
      {"bitmap cut inside its pixels", Kind::kIcon, dib([](std::string& d) { d.resize(1000); })},
      {"palette beyond the image", Kind::kIcon,
       [] {
         std::string d = zelt::test::IconDib(zelt::test::IconPattern(32, 32, 2), 8);
         d.resize(40 + 512);
         return Ico(d);
       }},
      {"PNG image claiming 100000 pixels across", Kind::kIcon,
       [] {
         std::string png = EncodePng(zelt::test::IconPattern(4, 4, 2));
         Set32(png, 16, 0xA0860100u);  // big-endian 100000
         uint32_t crc = Crc32(png.substr(12, 17));
         for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
         return Ico(png);
       }},
      {"PNG image cut after its header", Kind::kIcon,
       [] { return Ico(EncodePng(zelt::test::IconPattern(32, 32, 2)).substr(0, 40)); }},
      {"program file of only MZ", Kind::kPe, [] { return std::string("MZ") + std::string(62, 0); }},
      {"PE header offset beyond the file", Kind::kPe,
       pe([](Pe& p) { Set32(p.bytes, p.lfanew, 0x7FFFFFF0); })},
      {"optional header larger than the file", Kind::kPe,
       pe([](Pe& p) { Set16(p.bytes, p.optional_size, 0xFFFF); })},
      {"65535 sections", Kind::kPe, pe([](Pe& p) { Set16(p.bytes, p.sections_count, 0xFFFF); })},
      {"resource table outside every section", Kind::kPe,
       pe([](Pe& p) { Set32(p.bytes, p.resource_rva, 0x9000); })},
      {"section raw data beyond the file", Kind::kPe,
       pe([](Pe& p) { Set32(p.bytes, p.section + 20, 0x7FFFFFF0); })},
      {"resource directory counting 65535 entries", Kind::kPe,
       pe([](Pe& p) { Set16(p.bytes, p.root + 14, 0xFFFF); })},
      {"resource directory that points at itself", Kind::kPe, pe([](Pe& p) {
         Set32(p.bytes, p.icon_type_entry + 4, 0x80000000u);
         Set32(p.bytes, p.icon_type_entry + 12, 0x80000000u);
       })},
      {"group data entry larger than its section", Kind::kPe,
       pe([](Pe& p) { Set32(p.bytes, p.group_data_entry + 4, 0x100000); })},
      {"group counting more icons than it holds", Kind::kPe,
       pe([](Pe& p) { Set16(p.bytes, p.group + 4, 500); })},
      {"group naming an icon that is not there", Kind::kPe,
       pe([](Pe& p) { Set16(p.bytes, p.group + 6 + 12, 99); })},
  };
  std::string dir = zelt::test::MakeTempDir("hostile");
  int n = 0;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/case" + std::to_string(n++);
    zelt::test::WriteFile(path, c.make());
    if (c.kind == Kind::kLnk) {
      ShellLink link;
      std::string error;
      EXPECT_FALSE(ReadShellLinkFile(path, &link, &error));
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(link.RawTarget(), L"");
    } else {
      IconImage img;
      EXPECT_FALSE(ExtractLargeIcon(path, 0, &img));
      EXPECT_TRUE(img.argb.empty());
      EXPECT_EQ(img.width, 0);
    }
  }
}

}  // namespace
}  // namespace zelt::platform
