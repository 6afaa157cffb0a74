#include "platform/png_writer.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zelt::platform {

std::string EncodePng(const IconImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.argb.size() != static_cast<size_t>(image.width) * image.height) {
    return std::string();
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  // 0xAARRGGBB words are the bytes B, G, R, A on this little-endian machine.
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.argb.data(), 0, nullptr)) {
    return std::string();
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.argb.data(), 0, nullptr)) {
    return std::string();
  }
  bytes.resize(size);
  return bytes;
}

bool WritePng(const std::string& path, const IconImage& image) {
  std::string bytes = EncodePng(image);
  if (bytes.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace zelt::platform
