// Raw frame headers for tests that feed the parser or a live connection hand-made bytes.
#pragma once

#include <cstdint>
#include <string>

namespace zelt::test {

// The 5-byte header: type, then the body length big-endian.
inline std::string RawFrameHeader(uint8_t type, uint32_t len) {
  std::string h(5, '\0');
  h[0] = static_cast<char>(type);
  h[1] = static_cast<char>(len >> 24);
  h[2] = static_cast<char>(len >> 16);
  h[3] = static_cast<char>(len >> 8);
  h[4] = static_cast<char>(len);
  return h;
}

}  // namespace zelt::test
