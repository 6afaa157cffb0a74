// Text that came from the network made fit for one log line: control characters, invalid UTF-8
// and the characters that break or reorder lines (U+2028, U+2029, bidirectional controls) come
// out as \xNN, a backslash as "\\", and anything beyond `max_bytes` is cut with a note of the
// full length. Printable UTF-8 (a Chinese user name) stays as it is. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelt::engine {

constexpr size_t kLogNameBytes = 64;

std::string LogText(std::string_view text, size_t max_bytes = kLogNameBytes);

}  // namespace zelt::engine
