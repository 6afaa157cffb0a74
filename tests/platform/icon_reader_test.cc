// Icons: bitmaps of every depth with AND masks decode to the right ARGB, the large image is
// chosen from .ico files and from real PE program files built by the mingw-w64 tools, PNG
// images inside icons, and PNG output that keeps the alpha channel.
#include "platform/icon_reader.h"

#include <gtest/gtest.h>

#include "platform/png_writer.h"
#include "tests/server_publish/icon_fixture.h"
#include "tests/support/test_env.h"

namespace zelt::platform {
namespace {

using zelt::test::ExpectedIcon;
using zelt::test::IcoFile;
using zelt::test::IconDib;
using zelt::test::IconPattern;

void ExpectSameImage(const IconImage& got, const IconImage& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_EQ(got.argb.size(), want.argb.size());
  for (size_t i = 0; i < got.argb.size(); ++i) {
    ASSERT_EQ(got.argb[i], want.argb[i]) << "pixel " << i % want.width << "," << i / want.width;
  }
}

TEST(IconReader, EveryDepthDecodesToArgb) {
  struct Case {
    int bpp;
    int colours;
    int side;
    bool alpha;
  } cases[] = {{1, 2, 32, false},  {4, 16, 32, false},  {8, 16, 48, false}, {24, 16, 31, false},
               {32, 16, 32, true}, {32, 16, 20, false}, {4, 3, 17, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("bpp " + std::to_string(c.bpp) + " side " + std::to_string(c.side));
    IconImage pattern = IconPattern(c.side, c.side, c.colours, c.alpha);
    std::string dib = IconDib(pattern, c.bpp, c.alpha);
    IconImage got;
    ASSERT_TRUE(DecodeIconImage(reinterpret_cast<const uint8_t*>(dib.data()), dib.size(), &got));
    ExpectSameImage(got, ExpectedIcon(pattern, c.bpp, c.alpha));
  }
}

TEST(IconReader, IcoPicksTheLargeImage) {
  IconImage p16 = IconPattern(16, 16, 4), p32 = IconPattern(32, 32, 16, true),
            p48 = IconPattern(48, 48, 16), p24 = IconPattern(24, 24, 2);
  struct Case {
    const char* what;
    std::vector<zelt::test::IcoPart> parts;
    IconImage want;
  } cases[] = {
      {"exact 32 among others",
       {{16, 16, 8, IconDib(p16, 8)}, {32, 32, 32, IconDib(p32, 32)}, {48, 48, 4, IconDib(p48, 4)}},
       ExpectedIcon(p32, 32)},
      {"deeper colour wins at the same size",
       {{32, 32, 4, IconDib(p32, 4)}, {32, 32, 32, IconDib(p32, 32)}},
       ExpectedIcon(p32, 32)},
      {"nearest is larger at equal distance",
       {{16, 16, 8, IconDib(p16, 8)}, {48, 48, 8, IconDib(p48, 8)}},
       ExpectedIcon(p48, 8)},
      {"nearest smaller",
       {{16, 16, 8, IconDib(p16, 8)}, {24, 24, 1, IconDib(p24, 1)}},
       ExpectedIcon(p24, 1)},
      {"a broken best entry falls back to the next",
       {{32, 32, 32, "garbage"}, {16, 16, 8, IconDib(p16, 8)}},
       ExpectedIcon(p16, 8)},
      {"PNG image inside the icon", {{32, 32, 32, EncodePng(p32)}}, p32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ico = IcoFile(c.parts);
    IconImage got;
    ASSERT_TRUE(ReadIcoIcon(reinterpret_cast<const uint8_t*>(ico.data()), ico.size(), &got));
    ExpectSameImage(got, c.want);
  }
}

TEST(IconReader, ProgramFilesBuiltWithTheResourceCompiler) {
  std::string dir = zelt::test::MakeTempDir("pe");
  IconImage a32 = IconPattern(32, 32, 16, true), a16 = IconPattern(16, 16, 4);
  IconImage b48 = IconPattern(48, 48, 2), c32 = IconPattern(32, 32, 3);
  zelt::test::WriteFile(dir + "/a.ico",
                        IcoFile({{16, 16, 4, IconDib(a16, 4)}, {32, 32, 32, IconDib(a32, 32)}}));
  zelt::test::WriteFile(dir + "/b.ico", IcoFile({{48, 48, 1, IconDib(b48, 1)}}));
  zelt::test::WriteFile(dir + "/c.ico", IcoFile({{32, 32, 24, IconDib(c32, 24)}}));
  // Named groups come before numbered ones in resource order, numbers ascending.
  std::string exe = zelt::test::BuildPeWithIcons(
      dir, {{"7", dir + "/c.ico"}, {"MAINICON", dir + "/a.ico"}, {"3", dir + "/b.ico"}});
  ASSERT_FALSE(exe.empty()) << "windres or ld failed";

  struct Case {
    int index;
    const IconImage* want;
    int bpp;
  } cases[] = {{0, &a32, 32}, {1, &b48, 1}, {2, &c32, 24}, {-3, &b48, 1}, {-7, &c32, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    IconImage got;
    ASSERT_TRUE(ExtractLargeIcon(exe, c.index, &got));
    ExpectSameImage(got, ExpectedIcon(*c.want, c.bpp));
  }
  IconImage none;
  EXPECT_FALSE(ExtractLargeIcon(exe, 3, &none));
  EXPECT_FALSE(ExtractLargeIcon(exe, -8, &none));
  EXPECT_TRUE(none.argb.empty());

  // An .ico and a PNG file are icons of their own at index 0 only.
  IconImage got;
  ASSERT_TRUE(ExtractLargeIcon(dir + "/a.ico", 0, &got));
  ExpectSameImage(got, a32);
  EXPECT_FALSE(ExtractLargeIcon(dir + "/a.ico", 1, &got));
  ASSERT_TRUE(WritePng(dir + "/a.png", a32));
  ASSERT_TRUE(ExtractLargeIcon(dir + "/a.png", 0, &got));
  ExpectSameImage(got, a32);
  EXPECT_FALSE(ExtractLargeIcon(dir + "/res.rc", 0, &got));
  EXPECT_FALSE(ExtractLargeIcon(dir, 0, &got));
}

TEST(PngWriter, RoundTripKeepsAlphaAndRefusesBadImages) {
  std::string dir = zelt::test::MakeTempDir("png");
  IconImage img = IconPattern(32, 32, 16, true);
  ASSERT_TRUE(WritePng(dir + "/x.ico", img));
  std::string bytes = zelt::test::ReadFile(dir + "/x.ico");
  ASSERT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
  IconImage back;
  ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back));
  ExpectSameImage(back, img);

  IconImage bad = img;
  bad.argb.pop_back();
  EXPECT_FALSE(WritePng(dir + "/bad.png", bad));
  EXPECT_FALSE(WritePng(dir + "/no/such/folder/x.png", img));
  EXPECT_TRUE(zelt::test::ReadFile(dir + "/bad.png").empty());
}

}  // namespace
}  // namespace zelt::platform
