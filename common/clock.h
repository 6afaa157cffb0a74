// The one clock of the libraries: wall-clock seconds since 1970, as log entries, record stamps
// and cloud headers carry them. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zelt::common {

std::int64_t NowSeconds();
// NowSeconds() as decimal text, the stamp at the head of a log entry.
std::string NowText();

}  // namespace zelt::common
