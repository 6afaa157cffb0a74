#include "platform/icon_reader.h"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/le_reader.h"

namespace zelt::platform {
namespace {

constexpr uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtGroupIcon = 14;
constexpr uint32_t kResourceSubdirectory = 0x80000000u;
// A program file mapped for its icons; beyond this it is not worth looking.
constexpr off_t kMaxMappedFile = off_t{1} << 30;

bool IsPng(const uint8_t* data, size_t size) {
  return size >= sizeof kPngMagic && std::memcmp(data, kPngMagic, sizeof kPngMagic) == 0;
}

uint32_t Channel5(uint32_t v) { return (v * 255 + 15) / 31; }

bool DecodeDib(const uint8_t* d, size_t n, IconImage* out) {
  if (n < 40) return false;
  const uint32_t header = LoadLe32(d);
  const int32_t width = static_cast<int32_t>(LoadLe32(d + 4));
  const int32_t double_height = static_cast<int32_t>(LoadLe32(d + 8));
  const uint16_t planes = LoadLe16(d + 12);
  const uint16_t bpp = LoadLe16(d + 14);
  const uint32_t compression = LoadLe32(d + 16);
  const uint32_t colours_used = LoadLe32(d + 32);
  if (header < 40 || header > n || planes != 1 || compression != 0) return false;
  if (width <= 0 || width > kMaxIconSide || double_height <= 0 || double_height % 2 != 0 ||
      double_height / 2 > kMaxIconSide) {
    return false;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  size_t palette = 0;
  if (bpp <= 8) {
    palette = colours_used != 0 && colours_used <= (1u << bpp) ? colours_used : (1u << bpp);
  } else if (colours_used > 256) {
    return false;
  } else {
    palette = colours_used;  // an optional table that the pixels do not use
  }
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(double_height / 2);
  const size_t xor_stride = (w * bpp + 31) / 32 * 4;
  const size_t and_stride = (w + 31) / 32 * 4;
  const size_t pixels_at = header + palette * 4;
  if (pixels_at > n || xor_stride * h > n - pixels_at) return false;
  const size_t mask_at = pixels_at + xor_stride * h;
  const bool has_mask = and_stride * h <= n - mask_at;
  if (!has_mask && bpp != 32) return false;
  const uint8_t* colours = d + header;
  const uint8_t* pixels = d + pixels_at;
  const uint8_t* mask = d + mask_at;

  bool use_alpha = false;
  if (bpp == 32) {
    for (size_t y = 0; y < h && !use_alpha; ++y) {
      for (size_t x = 0; x < w; ++x) {
        if (pixels[y * xor_stride + x * 4 + 3] != 0) {
          use_alpha = true;
          break;
        }
      }
    }
  }
  out->width = width;
  out->height = static_cast<int>(h);
  out->argb.assign(w * h, 0);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = pixels + (h - 1 - y) * xor_stride;  // rows are stored bottom-up
    const uint8_t* mask_row = mask + (h - 1 - y) * and_stride;
    for (size_t x = 0; x < w; ++x) {
      uint32_t rgb = 0;
      uint32_t alpha = 255;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          size_t bit = x * bpp;
          uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          if (index < palette) {
            const uint8_t* c = colours + index * 4;
            rgb = (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
          }
          break;
        }
        case 16: {
          uint32_t v = LoadLe16(row + x * 2);
          rgb =
              (Channel5((v >> 10) & 31) << 16) | (Channel5((v >> 5) & 31) << 8) | Channel5(v & 31);
          break;
        }
        case 24: {
          const uint8_t* p = row + x * 3;
          rgb = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
          break;
        }
        case 32: {
          const uint8_t* p = row + x * 4;
          rgb = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
          if (use_alpha) alpha = p[3];
          break;
        }
      }
      if (!use_alpha && has_mask && ((mask_row[x / 8] >> (7 - x % 8)) & 1)) continue;
      out->argb[y * w + x] = (alpha << 24) | rgb;
    }
  }
  return true;
}

// Where a relative virtual address of a PE file lies in the file.
struct Section {
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
};

class PeResources {
 public:
  PeResources(const uint8_t* data, size_t size) : d_(data), n_(size) {}

  bool Open() {
    if (n_ < 64 || d_[0] != 'M' || d_[1] != 'Z') return false;
    uint32_t pe_at = LoadLe32(d_ + 0x3C);
    if (pe_at > n_ || n_ - pe_at < 24 || std::memcmp(d_ + pe_at, "PE\0\0", 4) != 0) return false;
    const uint8_t* coff = d_ + pe_at + 4;
    uint16_t section_count = LoadLe16(coff + 2);
    uint16_t optional_size = LoadLe16(coff + 16);
    size_t optional_at = pe_at + 24;
    if (optional_size > n_ - optional_at || optional_size < 2) return false;
    const uint8_t* opt = d_ + optional_at;
    uint16_t magic = LoadLe16(opt);
    size_t directories_at = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (directories_at == 0 || optional_size < directories_at) return false;
    uint32_t directory_count = LoadLe32(opt + directories_at - 4);
    // The resource table is the third data directory.
    if (directory_count < 3 || optional_size < directories_at + 3 * 8) return false;
    uint32_t resource_rva = LoadLe32(opt + directories_at + 16);
    if (resource_rva == 0) return false;
    size_t sections_at = optional_at + optional_size;
    if (section_count > 96 || section_count * size_t{40} > n_ - sections_at) return false;
    for (size_t i = 0; i < section_count; ++i) {
      const uint8_t* s = d_ + sections_at + i * 40;
      sections_.push_back({LoadLe32(s + 12), LoadLe32(s + 16), LoadLe32(s + 20)});
    }
    return Map(resource_rva, 16, &root_, &root_size_, true);
  }

  // The bytes of the resource `type` at position `index` of its names (index >= 0), or with
  // the id `id` (index < 0), first language.
  bool Find(uint32_t type, int64_t index, uint32_t id, const uint8_t** data, size_t* size) {
    uint32_t types = 0, names = 0, languages = 0;
    if (!Child(
            0, [&](size_t, uint32_t name) { return name == type; }, &types))
      return false;
    if (!Child(
            types,
            [&](size_t position, uint32_t name) {
              return index >= 0 ? position == static_cast<uint64_t>(index) : name == id;
            },
            &names)) {
      return false;
    }
    if (!Child(
            names, [](size_t, uint32_t) { return true; }, &languages, true))
      return false;
    if (languages > root_size_ || root_size_ - languages < 8) return false;
    uint32_t rva = LoadLe32(root_ + languages);
    uint32_t length = LoadLe32(root_ + languages + 4);
    return Map(rva, length, data, size);
  }

 private:
  // Finds the first entry of the directory at `dir` (relative to the resource root) that
  // `match` accepts and gives its offset: a subdirectory, or a data entry when `leaf`.
  template <class Match>
  bool Child(uint32_t dir, Match match, uint32_t* found, bool leaf = false) {
    if (dir > root_size_ || root_size_ - dir < 16) return false;
    size_t count = size_t{LoadLe16(root_ + dir + 12)} + LoadLe16(root_ + dir + 14);
    if (count * 8 > root_size_ - dir - 16) return false;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = root_ + dir + 16 + i * 8;
      uint32_t name = LoadLe32(e);
      uint32_t target = LoadLe32(e + 4);
      if (!match(i, name)) continue;
      bool subdirectory = target & kResourceSubdirectory;
      if (subdirectory == leaf) return false;
      *found = target & ~kResourceSubdirectory;
      // Each step goes one level down and only three are taken, so a directory that points
      // back at itself ends the search instead of looping.
      return true;
    }
    return false;
  }

  // The bytes at `rva`, at least `length` of them inside one section: `length` itself, or with
  // `rest_of_section` everything up to the section's end.
  bool Map(uint32_t rva, size_t length, const uint8_t** data, size_t* size,
           bool rest_of_section = false) {
    for (const Section& s : sections_) {
      if (rva < s.virtual_address || rva - s.virtual_address >= s.raw_size) continue;
      size_t in_section = rva - s.virtual_address;
      size_t offset = size_t{s.raw_offset} + in_section;
      if (s.raw_offset > n_ || offset > n_) return false;
      size_t available = std::min<size_t>(s.raw_size - in_section, n_ - offset);
      if (length > available) return false;
      *data = d_ + offset;
      *size = rest_of_section ? available : length;
      return true;
    }
    return false;
  }

  const uint8_t* d_;
  size_t n_;
  std::vector<Section> sections_;
  const uint8_t* root_ = nullptr;
  size_t root_size_ = 0;
};

bool DecodeFirstOf(const std::vector<size_t>& order, const std::vector<const uint8_t*>& images,
                   const std::vector<size_t>& sizes, IconImage* out) {
  for (size_t i : order) {
    if (images[i] && DecodeIconImage(images[i], sizes[i], out)) return true;
  }
  return false;
}

}  // namespace

std::vector<size_t> RankIconEntries(const std::vector<IconDirEntry>& entries, int size) {
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto side = [](const IconDirEntry& e) {
    int w = e.width == 0 ? 256 : e.width;
    int h = e.height == 0 ? 256 : e.height;
    return std::max(w, h);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int sa = side(entries[a]), sb = side(entries[b]);
    int da = std::abs(sa - size), db = std::abs(sb - size);
    if (da != db) return da < db;
    if (sa != sb) return sa > sb;
    return entries[a].bit_count > entries[b].bit_count;
  });
  return order;
}

bool DecodeIconImage(const uint8_t* data, size_t size, IconImage* out) {
  *out = IconImage();
  bool ok = IsPng(data, size) ? DecodePng(data, size, out) : DecodeDib(data, size, out);
  if (!ok) *out = IconImage();
  return ok;
}

bool DecodePng(const uint8_t* data, size_t size, IconImage* out) {
  *out = IconImage();
  if (!IsPng(data, size)) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide ||
      image.height > kMaxIconSide) {
    png_image_free(&image);
    return false;
  }
  // Bytes B, G, R, A in memory are 0xAARRGGBB words on this little-endian machine; 8-bit sRGB
  // output keeps the alpha straight.
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> pixels(size_t{image.width} * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->argb = std::move(pixels);
  return true;
}

bool ReadIcoIcon(const uint8_t* data, size_t size, IconImage* out) {
  *out = IconImage();
  if (size < 6 || LoadLe16(data) != 0 || LoadLe16(data + 2) != 1) return false;
  size_t count = LoadLe16(data + 4);
  if (count == 0 || count * 16 > size - 6) return false;
  std::vector<IconDirEntry> entries;
  std::vector<const uint8_t*> images;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = data + 6 + i * 16;
    entries.push_back({e[0], e[1], LoadLe16(e + 6)});
    uint32_t length = LoadLe32(e + 8);
    uint32_t offset = LoadLe32(e + 12);
    bool inside = offset <= size && length <= size - offset;
    images.push_back(inside ? data + offset : nullptr);
    sizes.push_back(inside ? length : 0);
  }
  return DecodeFirstOf(RankIconEntries(entries), images, sizes, out);
}

bool ReadPeIcon(const uint8_t* data, size_t size, int index, IconImage* out) {
  *out = IconImage();
  PeResources pe(data, size);
  if (!pe.Open()) return false;
  const uint8_t* group = nullptr;
  size_t group_size = 0;
  int64_t wanted = index;
  uint32_t id = index < 0 ? static_cast<uint32_t>(-wanted) : 0;
  if (!pe.Find(kRtGroupIcon, wanted, id, &group, &group_size)) return false;
  // The group: reserved, type 1, count, then 14-byte entries that name RT_ICON ids.
  if (group_size < 6 || LoadLe16(group) != 0 || LoadLe16(group + 2) != 1) return false;
  size_t count = LoadLe16(group + 4);
  if (count == 0 || count * 14 > group_size - 6) return false;
  std::vector<IconDirEntry> entries;
  std::vector<const uint8_t*> images;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = group + 6 + i * 14;
    entries.push_back({e[0], e[1], LoadLe16(e + 6)});
    const uint8_t* image = nullptr;
    size_t image_size = 0;
    if (!pe.Find(kRtIcon, -1, LoadLe16(e + 12), &image, &image_size)) image = nullptr;
    images.push_back(image);
    sizes.push_back(image_size);
  }
  return DecodeFirstOf(RankIconEntries(entries), images, sizes, out);
}

bool ExtractLargeIcon(const std::string& path, int index, IconImage* out) {
  *out = IconImage();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 6 ||
      st.st_size > kMaxMappedFile) {
    close(fd);
    return false;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return false;
  const uint8_t* data = static_cast<const uint8_t*>(map);
  bool ok = false;
  if (data[0] == 'M' && data[1] == 'Z') {
    ok = ReadPeIcon(data, size, index, out);
  } else if (index == 0 && IsPng(data, size)) {
    ok = DecodePng(data, size, out);
  } else if (index == 0) {
    ok = ReadIcoIcon(data, size, out);
  }
  munmap(map, size);
  return ok;
}

}  // namespace zelt::platform
