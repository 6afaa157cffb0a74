#include "common/worker_handoff.h"

#include "platform/window_message.h"

namespace zelt::common {

namespace {

std::atomic<bool> fail_thread_starts{false};
// The set that owns the calling thread, when it is a worker.
thread_local const Workers* current_set = nullptr;

constexpr std::chrono::milliseconds kJoinRound{10};

}  // namespace

void FailThreadStartsForTest(bool fail) { fail_thread_starts.store(fail); }

Workers::~Workers() { StopAndJoin(); }

void Workers::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // done is its last write under the lock; the join returns as soon as the thread unwinds.
    if (it->thread.joinable()) it->thread.join();
    it = workers_.erase(it);
  }
}

bool Workers::Start(std::function<void()> body) {
  if (fail_thread_starts.load()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping()) return false;
  ReapLocked();
  workers_.emplace_back();
  Worker* worker = &workers_.back();
  try {
    // The new thread waits for mutex_ before it marks itself done, so `worker` is complete.
    worker->thread = std::thread([this, worker, body = std::move(body)] {
      current_set = this;
      body();
      std::lock_guard<std::mutex> done_lock(mutex_);
      worker->done = true;
    });
  } catch (...) {
    workers_.pop_back();
    return false;
  }
  return true;
}

void Workers::StopAndJoin(const std::function<void()>& each_round) {
  stopping_.store(true, std::memory_order_release);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ReapLocked();
      if (workers_.empty()) return;
      // Called from one of the set's own workers: that one cannot be waited for.
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->thread.get_id() == std::this_thread::get_id()) {
          it->thread.detach();
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
      if (workers_.empty()) return;
    }
    if (each_round) each_round();
    // A posted message makes the wait return at once; it is left for the thread's own loop.
    if (zelt::platform::WaitMessageFor(kJoinRound)) std::this_thread::sleep_for(kJoinRound);
  }
}

bool StopRequested() { return current_set != nullptr && current_set->stopping(); }

bool SleepUnlessStopped(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (StopRequested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, kJoinRound));
  }
}

void RunHandOff(Workers& owner, std::atomic<bool>& received, std::mutex& serial,
                void (*proc)(void*), void* record) {
  std::unique_lock<std::mutex> lock(serial);
  received.store(false, std::memory_order_relaxed);
  if (!owner.Start([proc, record] { proc(record); })) {
    // No thread to be had: do the work here rather than wait for a worker that never comes.
    // The lock goes first, since the work may start another operation of the same class.
    lock.unlock();
    proc(record);
    return;
  }
  while (!received.load(std::memory_order_acquire)) std::this_thread::yield();
}

}  // namespace zelt::common
