// The engine's events and log lines, delivered in order on a thread of their own so that a slow
// callback never stalls the network. The Node and that thread share the queue, so Stop() can
// leave behind a callback that is blocked elsewhere without waiting for it. Push() from any
// thread; Run() is the delivering thread's body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zelt::engine {

class EventQueue {
 public:
  // Drops the item once stopped or when the queue is far behind.
  void Push(std::function<void()> f);
  static void Run(std::shared_ptr<EventQueue> q);
  // Asks the delivering thread to end and waits up to `grace` for it; true once it ended.
  bool StopAndWait(std::chrono::milliseconds grace);

 private:
  static constexpr size_t kMaxItems = 10000;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> items_;  // guarded by mutex_
  bool stop_ = false;                        // guarded by mutex_
  bool done_ = false;                        // guarded by mutex_
};

}  // namespace zelt::engine
