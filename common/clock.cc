#include "common/clock.h"

#include <ctime>

namespace zelt::common {

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string NowText() { return std::to_string(NowSeconds()); }

}  // namespace zelt::common
