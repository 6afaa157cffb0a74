// libFuzzer target: the .ico reader, the PE icon-resource reader (first group and group id 1),
// and the single-image decoder (bitmaps and PNG) on the same bytes.
// Built by platform/fuzz/build.sh with clang -fsanitize=fuzzer,address,undefined.
#include <cstddef>
#include <cstdint>

#include "platform/icon_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelt::platform::IconImage image;
  auto check = [&image](bool ok) {
    // A decoded image always holds exactly its pixels.
    if (ok && image.argb.size() != static_cast<size_t>(image.width) * image.height)
      __builtin_trap();
  };
  check(zelt::platform::ReadIcoIcon(data, size, &image));
  check(zelt::platform::ReadPeIcon(data, size, 0, &image));
  check(zelt::platform::ReadPeIcon(data, size, -1, &image));
  check(zelt::platform::DecodeIconImage(data, size, &image));
  return 0;
}
