// The request log of zelt-cloudd on standard output: one line per request, gathered from every
// thread and written by one flusher thread a few milliseconds later, so logging never costs a
// request a write of its own. Created by main before the server, destroyed after it.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zelt::cloudd {

class RequestLog {
 public:
  explicit RequestLog(std::FILE* out);
  ~RequestLog();  // writes what is left
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Any thread; `line` ends with a line feed.
  void Append(std::string_view line);
  // Writes everything appended so far before it returns.
  void Flush();

 private:
  void Loop();

  std::FILE* const out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;     // guarded by mutex_
  bool stop_ = false;       // guarded by mutex_
  std::mutex write_mutex_;  // one writer of out_ at a time
  std::thread flusher_;
};

// `text` with control bytes shown as \xNN, for log lines.
std::string Printable(std::string_view text);

}  // namespace zelt::cloudd
