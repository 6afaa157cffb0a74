#include "session/worker_handoff.h"

#include <thread>

namespace zelt::session {

namespace {
std::atomic<bool> fail_thread_starts{false};
}  // namespace

void FailThreadStartsForTest(bool fail) { fail_thread_starts.store(fail); }

void RunHandOff(std::atomic<bool>& received, std::mutex& serial, void (*proc)(void*),
                void* record) {
  std::unique_lock<std::mutex> lock(serial);
  received.store(false, std::memory_order_relaxed);
  bool started = false;
  if (!fail_thread_starts.load()) {
    try {
      std::thread(proc, record).detach();
      started = true;
    } catch (...) {
    }
  }
  if (!started) {
    // No thread to be had: do the work here rather than wait for a worker that never comes.
    // The lock goes first, since the work may start another operation of the same class.
    lock.unlock();
    proc(record);
    return;
  }
  while (!received.load(std::memory_order_acquire)) std::this_thread::yield();
}

}  // namespace zelt::session
