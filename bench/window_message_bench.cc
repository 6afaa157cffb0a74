// Cost of the window-message layer: a send on the owner thread, a send from another thread
// (queued, handled by a pumping thread, result passed back) and a post drained by a pump.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/window_message.h"

namespace {

constexpr UINT kPing = WM_USER + 1;

// A window on its own thread that pumps until WM_QUIT.
class PumpedWindow {
 public:
  PumpedWindow() {
    thread_ = std::thread([this] {
      HWND hwnd =
          zelt::platform::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
            if (msg == kPing) handled_.fetch_add(1, std::memory_order_relaxed);
            return static_cast<LRESULT>(w + 1);
          });
      tid_ = zelt::platform::CurrentThreadId();
      hwnd_.store(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
      DestroyWindow(hwnd);
    });
    while (hwnd_.load() == nullptr) std::this_thread::yield();
  }
  ~PumpedWindow() {
    PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_.load(); }
  long handled() const { return handled_.load(); }

 private:
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<long> handled_{0};
  DWORD tid_ = 0;
  std::thread thread_;
};

void BM_SendSameThread(benchmark::State& state) {
  HWND hwnd = zelt::platform::CreateMessageWindow(
      [](HWND, UINT, WPARAM w, LPARAM) { return static_cast<LRESULT>(w + 1); });
  WPARAM i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(hwnd, kPing, i++, 0));
  DestroyWindow(hwnd);
}
BENCHMARK(BM_SendSameThread);

void BM_SendCrossThread(benchmark::State& state) {
  PumpedWindow window;
  WPARAM i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(window.hwnd(), kPing, i++, 0));
}
BENCHMARK(BM_SendCrossThread)->UseRealTime();

void BM_PostCrossThread(benchmark::State& state) {
  PumpedWindow window;
  long posted = 0;
  for (auto _ : state) {
    PostMessageW(window.hwnd(), kPing, 0, 0);
    ++posted;
  }
  while (window.handled() < posted) std::this_thread::yield();
  state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostCrossThread)->UseRealTime();

}  // namespace
