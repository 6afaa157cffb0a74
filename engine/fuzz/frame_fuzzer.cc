// libFuzzer target of the parsers that read what the network sends: the frame parser fed in
// arbitrary chunks, presence lists, the escaping of names for the log, the event texts and
// their JSON limit check; and of the configuration parser. Built by engine/fuzz/build.sh with
// clang -fsanitize=fuzzer,address,undefined. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/protocol/config.h"
#include "engine/protocol/event_text.h"
#include "engine/protocol/frame.h"
#include "engine/protocol/log_text.h"
#include "engine/protocol/presence.h"

namespace {

void Frames(const char* bytes, size_t n, size_t chunk) {
  zelt::engine::FrameParser parser;
  zelt::engine::Message m;
  for (size_t i = 0; i < n; i += chunk) {
    parser.Feed(bytes + i, std::min(chunk, n - i));
    while (true) {
      auto s = parser.Next(&m);
      if (s == zelt::engine::ParseStatus::kNeedMore) break;
      if (s != zelt::engine::ParseStatus::kOk) return;  // the connection would be dropped
      // Re-encoding a parsed message gives a frame that parses to the same fields.
      std::string again = zelt::engine::Encode(m);
      zelt::engine::FrameParser p2;
      p2.Feed(again.data(), again.size());
      zelt::engine::Message m2;
      if (p2.Next(&m2) != zelt::engine::ParseStatus::kOk || m2.fields != m.fields) __builtin_trap();
    }
  }
}

void PresenceAndLogText(const char* bytes, size_t n) {
  std::string_view in(bytes, n);
  std::vector<zelt::engine::PresenceChange> changes;
  if (zelt::engine::ParsePresenceList(in, &changes)) {
    // A list that parses packs back to the same bytes.
    std::string packed;
    for (const auto& c : changes) {
      if (!zelt::engine::AppendPresenceChange(&packed, c)) __builtin_trap();
    }
    if (packed != in) __builtin_trap();
  }
  // Whatever comes in, the log line gets no control character.
  for (unsigned char c : zelt::engine::LogText(in, 64)) {
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  }
}

// Any input: the limit check never crashes; quoted into an event text, it always passes.
void EventTexts(const char* bytes, size_t n) {
  std::string_view in(bytes, n);
  zelt::engine::JsonWithinLimits(in, 1 << 20, 64);
  std::string text = zelt::engine::TokenEventText(in.substr(0, 4096), 1, in.substr(0, 8));
  if (!in.empty() && !zelt::engine::JsonWithinLimits(text, 1 << 20, 1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  switch (data[0] & 3) {
    case 3:
      EventTexts(bytes, n);
      break;
    case 1: {
      zelt::engine::EngineConfig config;
      std::string error;
      zelt::engine::LoadEngineConfig(std::string(bytes, n), &config, &error);
      break;
    }
    case 2:
      PresenceAndLogText(bytes, n);
      break;
    default:
      // The rest of the first byte picks the chunk size, as reads split frames anywhere.
      Frames(bytes, n, (data[0] >> 2) + 1);
      break;
  }
  return 0;
}
