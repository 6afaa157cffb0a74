// The log of failures caused by unauthenticated clients (bad logins, bad frames, floods): the
// first few lines from one address in a window are written as they come, the rest of that
// window only as one summary line, so a flood cannot fill the disk. Time comes from the
// caller; the service's io thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>

namespace zelt::tunneld {

class FailureLog {
 public:
  using Clock = std::chrono::steady_clock;
  using LogFn = std::function<void(const std::string&)>;

  FailureLog(LogFn log, size_t lines_per_window = 3,
             std::chrono::milliseconds window = std::chrono::seconds(10))
      : log_(std::move(log)), lines_per_window_(lines_per_window), window_(window) {}

  void Failure(const std::string& address, const std::string& line, Clock::time_point now);
  // Writes the summaries of the windows that have ended.
  void Flush(Clock::time_point now);

 private:
  struct Window {
    Clock::time_point start;
    size_t logged = 0, suppressed = 0;
    std::string last;
  };
  static constexpr size_t kMaxAddresses = 10000;
  void Summarise(const std::string& address, const Window& w);

  LogFn log_;
  size_t lines_per_window_;
  std::chrono::milliseconds window_;
  std::unordered_map<std::string, Window> windows_;
  Window others_;  // addresses beyond kMaxAddresses, together
};

}  // namespace zelt::tunneld
