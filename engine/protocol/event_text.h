// The JSON texts of the engine's events, and the limits a reader of such a text checks before
// it parses. The engine builds every event text here: values that came from the network are
// escaped and bounded, so a text is always one flat, valid JSON object of known size. A host
// program checks a text with JsonWithinLimits before handing it to a full parser, so a deep or
// huge document is an ordinary error and never exhausts the parser's stack. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelt::engine {

constexpr size_t kMaxEventText = 8192;
constexpr int kMaxEventDepth = 8;

// `text` as a JSON string with its quotes; control characters, quotes, backslashes and bytes
// that are not UTF-8 are escaped (invalid bytes become U+FFFD).
std::string JsonQuote(std::string_view text);

// Event 2: {"errcode":N}.
std::string LoginEventText(int code);
// The access-token event: {"token":"...","expires":N,"role":"..."}; empty when the token or
// role is longer than the limits allow (the caller then sends nothing).
std::string TokenEventText(std::string_view token, int64_t expires_at, std::string_view role);

// True when `text` is at most `max_bytes` long, its objects and arrays nest at most
// `max_depth` deep and its brackets and strings are closed. It does not check the rest of the
// grammar: that is the parser's job once the limits hold.
bool JsonWithinLimits(std::string_view text, size_t max_bytes = kMaxEventText,
                      int max_depth = kMaxEventDepth);

}  // namespace zelt::engine
