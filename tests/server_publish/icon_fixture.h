// Icons made by the tests: ARGB patterns, their bitmaps at 1 to 32 bits with AND masks, .ico
// files of several images, and real PE program files with icon resources built by the mingw-w64
// resource compiler and linker. Shared by the platform icon tests and the publishing tests.
// Header-only; plain functions, any thread.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/icon_reader.h"
#include "tests/support/test_env.h"

namespace zelt::test {

using zelt::platform::IconImage;

// A w x h image with transparent corners, `colours` distinct opaque colours in bands and, with
// `soft_alpha`, a half-transparent diagonal.
inline IconImage IconPattern(int w, int h, int colours, bool soft_alpha = false) {
  static const uint32_t kColours[] = {0x000000, 0xFFFFFF, 0xC02010, 0x10A040, 0x2040E0, 0xF0D000,
                                      0x8000FF, 0x00C0C0, 0x804000, 0x808080, 0xFF8080, 0x80FF80,
                                      0x8080FF, 0x400040, 0x004040, 0xFFA500};
  IconImage img;
  img.width = w;
  img.height = h;
  img.argb.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t px = 0xFF000000u | kColours[((x + 2 * y) / 3) % colours];
      bool corner = (x < 3 || x >= w - 3) && (y < 3 || y >= h - 3);
      if (corner) px = 0;
      if (soft_alpha && x == y && !corner) px = (px & 0x00FFFFFFu) | 0x80000000u;
      img.argb[static_cast<size_t>(y) * w + x] = px;
    }
  }
  return img;
}

// What a decoder must give for `img` stored at `bpp`: with a mask only (below 32 bits, or 32
// bits without alpha) masked pixels are 0 and the others opaque.
inline IconImage ExpectedIcon(const IconImage& img, int bpp, bool keep_alpha = true) {
  IconImage out = img;
  if (bpp == 32 && keep_alpha) return out;
  for (uint32_t& px : out.argb) px = (px >> 24) == 0 ? 0 : (0xFF000000u | px);
  return out;
}

namespace icon_detail {
inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
}  // namespace icon_detail

// The bitmap of `img` at `bpp` (1, 4, 8, 24 or 32): palette from the image's colours, AND mask
// from its transparent pixels; at 32 bits the alpha is stored unless `keep_alpha` is false.
inline std::string IconDib(const IconImage& img, int bpp, bool keep_alpha = true) {
  using namespace icon_detail;
  const int w = img.width, h = img.height;
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    for (uint32_t px : img.argb) {
      uint32_t rgb = px & 0xFFFFFF;
      if ((px >> 24) == 0) continue;
      bool known = false;
      for (uint32_t c : palette) known = known || c == rgb;
      if (!known) palette.push_back(rgb);
    }
    if (palette.empty()) palette.push_back(0);
    palette.resize(size_t{1} << bpp, 0);
  }
  std::string out;
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(2 * h));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bpp));
  Put32(out, 0);
  Put32(out, 0);
  out += std::string(16, '\0');
  for (uint32_t c : palette) Put32(out, c);
  const size_t xor_stride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
  const size_t and_stride = (static_cast<size_t>(w) + 31) / 32 * 4;
  std::string pixels(xor_stride * h, '\0');
  std::string mask(and_stride * h, '\0');
  for (int y = 0; y < h; ++y) {
    size_t row = static_cast<size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint32_t px = img.argb[static_cast<size_t>(y) * w + x];
      bool clear = (px >> 24) == 0;
      if (clear) mask[row * and_stride + x / 8] |= static_cast<char>(0x80 >> (x % 8));
      char* p = &pixels[row * xor_stride];
      if (bpp <= 8) {
        uint32_t index = 0;
        for (size_t i = 0; i < palette.size(); ++i) {
          if (palette[i] == (px & 0xFFFFFF)) index = static_cast<uint32_t>(i);
        }
        if (clear) index = 0;
        size_t bit = static_cast<size_t>(x) * bpp;
        p[bit / 8] = static_cast<char>(p[bit / 8] | (index << (8 - bpp - bit % 8)));
      } else {
        uint32_t stored = clear ? 0 : px;
        char* q = p + static_cast<size_t>(x) * (bpp / 8);
        q[0] = static_cast<char>(stored & 0xFF);
        q[1] = static_cast<char>((stored >> 8) & 0xFF);
        q[2] = static_cast<char>((stored >> 16) & 0xFF);
        if (bpp == 32) q[3] = keep_alpha ? static_cast<char>(stored >> 24) : 0;
      }
    }
  }
  return out + pixels + mask;
}

struct IcoPart {
  int width;
  int height;
  int bpp;
  std::string image;  // a bitmap or PNG bytes
};

// An .ico file of the parts, in the order given.
inline std::string IcoFile(const std::vector<IcoPart>& parts) {
  using namespace icon_detail;
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(parts.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * parts.size());
  for (const IcoPart& p : parts) {
    out += static_cast<char>(p.width >= 256 ? 0 : p.width);
    out += static_cast<char>(p.height >= 256 ? 0 : p.height);
    out += static_cast<char>(p.bpp < 8 ? (1 << p.bpp) : 0);
    out += '\0';
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(p.bpp));
    Put32(out, static_cast<uint32_t>(p.image.size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(p.image.size());
  }
  for (const IcoPart& p : parts) out += p.image;
  return out;
}

// A PE program file built from `icons` (resource name or id -> .ico path) with the mingw-w64
// resource compiler and linker in `dir`; the path of the program, empty when the tools failed.
inline std::string BuildPeWithIcons(const std::string& dir,
                                    const std::vector<std::pair<std::string, std::string>>& icons,
                                    const std::string& name = "app.exe") {
  std::string rc;
  for (const auto& [resource, ico] : icons) rc += resource + " ICON \"" + ico + "\"\n";
  WriteFile(dir + "/res.rc", rc);
  std::string exe = dir + "/" + name;
  std::string command = "cd '" + dir +
                        "' && x86_64-w64-mingw32-windres --preprocessor=cpp res.rc -O coff "
                        "-o res.o && x86_64-w64-mingw32-ld -o '" +
                        exe + "' res.o -e 0 2>&1";
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
  return exe;
}

}  // namespace zelt::test
