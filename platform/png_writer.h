// PNG output of icons through libpng: 8-bit RGBA with the image's alpha kept. Stateless; any
// thread may call it.
#pragma once

#include <string>

#include "platform/icon_reader.h"

namespace zelt::platform {

// Writes `image` as a PNG file at `path` (UTF-8), replacing what was there. On failure no
// partial file is left behind.
bool WritePng(const std::string& path, const IconImage& image);

// The PNG bytes of `image`; empty on failure.
std::string EncodePng(const IconImage& image);

}  // namespace zelt::platform
