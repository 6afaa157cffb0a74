// The window of a demo tool: a message window on the tool's main thread that keeps every
// library result it receives. The main thread pumps it while it waits for one message, so the
// library's workers (which send synchronously) are served in between. Text payloads of the
// messages named are copied while the procedure runs. Also the tool's stop flag (SIGTERM,
// SIGINT). One thread only.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_message.h"

namespace zelt::demo {

inline volatile sig_atomic_t g_stop = 0;

// SIGTERM and SIGINT set g_stop; the waits below give up once it is set.
inline void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// True when something accepts connections on 127.0.0.1:port.
inline bool LoopbackPortOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool open = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return open;
}

class DemoWindow {
 public:
  struct Record {
    UINT message = 0;
    WPARAM wparam = 0;
    std::wstring text;
  };

  explicit DemoWindow(std::set<UINT> text_messages = {})
      : text_messages_(std::move(text_messages)) {
    hwnd_ = zelt::platform::CreateMessageWindow(
        [this](HWND, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
          Record record{msg, wparam, {}};
          if (text_messages_.count(msg) && lparam != 0)
            record.text = reinterpret_cast<const wchar_t*>(lparam);
          records_.push_back(record);
          return 0;
        },
        L"ZeltDemoWindow", L"demo");
  }
  ~DemoWindow() { DestroyWindow(hwnd_); }
  DemoWindow(const DemoWindow&) = delete;
  DemoWindow& operator=(const DemoWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

  // Pumps until the `index`-th message (from 0) with that number has arrived, the time is up or
  // a stop was asked for; true with the record in *out when it arrived.
  bool Wait(UINT message, std::chrono::seconds timeout, Record* out = nullptr, size_t index = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Pump();
      size_t seen = 0;
      for (const Record& r : records_) {
        if (r.message == message && seen++ == index) {
          if (out) *out = r;
          return true;
        }
      }
      if (g_stop || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Serves the messages that arrived so far.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

 private:
  const std::set<UINT> text_messages_;
  std::vector<Record> records_;
  HWND hwnd_ = nullptr;
};

}  // namespace zelt::demo
