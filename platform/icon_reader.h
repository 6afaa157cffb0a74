// Icons of Windows files, the stand-in for the shell's icon extraction: .ico files, the icon
// resources of program files (PE: RT_GROUP_ICON and RT_ICON) and PNG files, decoded to 32-bit
// ARGB. Pure parsers over bytes, bounded by every offset and count they read; the file
// functions map the file read-only. Stateless; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

// Pixels top row first, each 0xAARRGGBB with straight (not premultiplied) alpha.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

// The size the shell calls the large icon.
inline constexpr int kLargeIconSize = 32;
// No icon format goes beyond 256 pixels; PNG images inside icons are held to this as well.
inline constexpr int kMaxIconSide = 1024;

// One image as an icon directory describes it; width and height 0 stand for 256.
struct IconDirEntry {
  int width = 0;
  int height = 0;
  int bit_count = 0;
};

// Positions of `entries` in the order they should be tried for an icon of `size` pixels: the
// exact size first, then the nearest (larger before smaller at the same distance), deeper
// colour before shallower.
std::vector<size_t> RankIconEntries(const std::vector<IconDirEntry>& entries,
                                    int size = kLargeIconSize);

// One icon image: a device-independent bitmap of 1, 4, 8, 16, 24 or 32 bits whose height
// counts the colour rows and the AND-mask rows, or a PNG. Masked pixels become 0x00000000; a
// 32-bit image keeps its alpha unless every alpha byte is 0, when the mask decides.
bool DecodeIconImage(const uint8_t* data, size_t size, IconImage* out);

// A PNG image (any colour type and depth) as ARGB; at most kMaxIconSide on each side.
bool DecodePng(const uint8_t* data, size_t size, IconImage* out);

// The large image of an .ico file.
bool ReadIcoIcon(const uint8_t* data, size_t size, IconImage* out);

// The large image of one icon group of a PE program file: `index` >= 0 counts the groups in
// resource order, a negative index names the group whose resource id is -index.
bool ReadPeIcon(const uint8_t* data, size_t size, int index, IconImage* out);

// The large icon of the file at `path` (UTF-8), told apart by its content: a PE program file
// (group `index`), an .ico file or a PNG file (index 0 only). False when there is none.
bool ExtractLargeIcon(const std::string& path, int index, IconImage* out);

}  // namespace zelt::platform
