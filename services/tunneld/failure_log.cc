#include "services/tunneld/failure_log.h"

namespace zelt::tunneld {

void FailureLog::Failure(const std::string& address, const std::string& line,
                         Clock::time_point now) {
  auto it = windows_.find(address);
  if (it == windows_.end() && windows_.size() >= kMaxAddresses) {
    if (others_.logged + others_.suppressed == 0) others_.start = now;
    ++others_.suppressed;
    others_.last = line;
    return;
  }
  Window& w = it != windows_.end() ? it->second : windows_[address];
  if (w.logged + w.suppressed == 0) w.start = now;
  if (w.logged < lines_per_window_) {
    ++w.logged;
    log_(line);
    return;
  }
  ++w.suppressed;
  w.last = line;
}

void FailureLog::Summarise(const std::string& address, const Window& w) {
  if (w.suppressed == 0) return;
  log_(std::to_string(w.suppressed) + " more failures from " + address + " in " +
       std::to_string(window_.count()) + " ms, the last: " + w.last);
}

void FailureLog::Flush(Clock::time_point now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < window_) {
      ++it;
      continue;
    }
    Summarise(it->first, it->second);
    it = windows_.erase(it);
  }
  if (others_.suppressed && now - others_.start >= window_) {
    Summarise("other addresses", others_);
    others_ = {};
  }
}

}  // namespace zelt::tunneld
