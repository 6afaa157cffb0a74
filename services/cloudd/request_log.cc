#include "services/cloudd/request_log.h"

#include <chrono>

namespace zelt::cloudd {
namespace {

// Lines reach the output at most this late; a test waiting for a line waits no longer.
constexpr auto kFlushDelay = std::chrono::milliseconds(5);
constexpr size_t kFlushSize = 64 * 1024;

}  // namespace

RequestLog::RequestLog(std::FILE* out) : out_(out), flusher_([this] { Loop(); }) {}

RequestLog::~RequestLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  flusher_.join();
  Flush();
}

void RequestLog::Append(std::string_view line) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = pending_.empty() || pending_.size() + line.size() >= kFlushSize;
    pending_.append(line);
  }
  if (wake) wake_.notify_one();
}

void RequestLog::Flush() {
  std::lock_guard<std::mutex> writing(write_mutex_);
  std::string batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(pending_);
  }
  if (batch.empty()) return;
  std::fwrite(batch.data(), 1, batch.size(), out_);
  std::fflush(out_);
}

void RequestLog::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (stop_) break;
    // Lines that arrive meanwhile go out in the same write.
    if (pending_.size() < kFlushSize) wake_.wait_for(lock, kFlushDelay);
    lock.unlock();
    Flush();
    lock.lock();
  }
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace zelt::cloudd
