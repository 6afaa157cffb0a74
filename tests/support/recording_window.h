// A test window on its own pumping thread that records every message it handles. Messages named
// as text messages have their lParam copied as a wide text while the procedure runs. An
// optional handler runs inside the procedure (to block, or to answer). Bounded waits only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_message.h"

namespace zelt::test {

class RecordingWindow {
 public:
  struct Record {
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    std::wstring text;
  };
  using Handler = std::function<LRESULT(const Record&)>;

  explicit RecordingWindow(std::set<UINT> text_messages = {}, Handler handler = {})
      : text_messages_(std::move(text_messages)), handler_(std::move(handler)) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return hwnd_ != nullptr; });
  }

  ~RecordingWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  HWND hwnd() const { return hwnd_; }
  DWORD thread_id() const { return thread_id_; }

  // Waits until a message with that number was handled; copies the first such record.
  bool WaitFor(UINT message, Record* out = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool found = changed_.wait_for(lock, timeout, [&] { return FindLocked(message, out); });
    return found;
  }

  std::vector<Record> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  std::size_t Count(UINT message) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Record& r : records_) n += r.message == message;
    return n;
  }

 private:
  bool FindLocked(UINT message, Record* out) {
    for (const Record& r : records_) {
      if (r.message != message) continue;
      if (out != nullptr) *out = r;
      return true;
    }
    return false;
  }

  void Run() {
    HWND hwnd = zelt::platform::CreateMessageWindow(
        [this](HWND, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
          Record record{msg, wparam, lparam, {}};
          if (text_messages_.count(msg) && lparam != 0) {
            record.text = reinterpret_cast<const wchar_t*>(lparam);
          }
          LRESULT result = handler_ ? handler_(record) : 0;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(record);
          }
          changed_.notify_all();
          return result;
        },
        L"ZeltTestWindow", L"recording");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      thread_id_ = zelt::platform::CurrentThreadId();
      hwnd_ = hwnd;
    }
    changed_.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    DestroyWindow(hwnd);
  }

  const std::set<UINT> text_messages_;
  const Handler handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;  // guarded by mutex_
  HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
  std::thread thread_;
};

// A one-shot gate: Wait() blocks (bounded) until Open().
class Gate {
 public:
  // Notifies under the lock: the waiter may destroy the gate as soon as it wakes.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A handler that keeps the window's thread inside its procedure on `message`: it opens `entered`
// and waits (bounded) for `release`.
inline RecordingWindow::Handler BlockOn(UINT message, Gate& entered, Gate& release) {
  return [message, &entered, &release](const RecordingWindow::Record& r) -> LRESULT {
    if (r.message == message) {
      entered.Open();
      release.Wait();
    }
    return 0;
  };
}

}  // namespace zelt::test
