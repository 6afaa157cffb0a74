// libFuzzer target: the frame parser fed in arbitrary chunks, and the configuration parser.
// Built by engine/fuzz/build.sh with clang -fsanitize=fuzzer,address,undefined.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/protocol/config.h"
#include "engine/protocol/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  if (data[0] & 1) {
    zelt::engine::EngineConfig config;
    std::string error;
    zelt::engine::LoadEngineConfig(std::string(bytes, n), &config, &error);
    return 0;
  }
  // The first byte picks the chunk size, as reads split frames anywhere.
  size_t chunk = (data[0] >> 1) + 1;
  zelt::engine::FrameParser parser;
  zelt::engine::Message m;
  for (size_t i = 0; i < n; i += chunk) {
    parser.Feed(bytes + i, std::min(chunk, n - i));
    while (true) {
      auto s = parser.Next(&m);
      if (s == zelt::engine::ParseStatus::kNeedMore) break;
      if (s != zelt::engine::ParseStatus::kOk) return 0;  // the connection would be dropped
      // Re-encoding a parsed message gives a frame that parses to the same fields.
      std::string again = zelt::engine::Encode(m);
      zelt::engine::FrameParser p2;
      p2.Feed(again.data(), again.size());
      zelt::engine::Message m2;
      if (p2.Next(&m2) != zelt::engine::ParseStatus::kOk || m2.fields != m.fields) __builtin_trap();
    }
  }
  return 0;
}
