// The picture the test program draws, shared with the tests that check a client's copy of it:
// blocks of saturated colours on the top half (what text and flat controls look like to an
// encoder) and a smooth gradient on the bottom half (where a lossy codec would show).
#pragma once

#include <cstdint>

namespace zelt::test {

inline constexpr int kPatternWidth = 320;
inline constexpr int kPatternHeight = 240;
inline constexpr int kPatternX = 40;
inline constexpr int kPatternY = 30;

// 0xRRGGBB of the pixel at (x, y) of a window of width x height.
inline uint32_t PatternPixel(int x, int y, int width = kPatternWidth, int height = kPatternHeight) {
  if (y < height / 2) {
    static const uint32_t kColours[] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0, 0x101010, 0xF0C000};
    return kColours[((x / 16) + 2 * (y / 12)) % 6];
  }
  uint32_t r = static_cast<uint32_t>(x * 255 / (width - 1));
  uint32_t g = static_cast<uint32_t>((y - height / 2) * 2);
  return (r << 16) | ((g & 0xFF) << 8) | 0x80;
}

// Where the program marks the n-th typed character: a dark block on the bottom row.
inline constexpr int kMarkWidth = 8, kMarkHeight = 12;
inline void MarkPosition(int n, int width, int height, int* x, int* y) {
  int per_row = (width - 4) / (kMarkWidth + 2);
  *x = 4 + (n % per_row) * (kMarkWidth + 2);
  *y = height - 4 - kMarkHeight;
}

// The program's other windows, at offsets from its main window, each of one colour: a popup
// menu (override-redirect, F2 shows it, F3 hides it) and a dialog (transient for the main
// window, F4).
struct SideWindow {
  int dx, dy, width, height;
  uint32_t colour;
};
inline constexpr SideWindow kMenu{20, 40, 120, 90, 0x3366CC};
inline constexpr SideWindow kDialog{150, 60, 160, 100, 0xCC8833};

}  // namespace zelt::test
