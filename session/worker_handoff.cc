#include "session/worker_handoff.h"

#include <thread>

namespace zelt::session {

void RunHandOff(std::atomic<bool>& received, std::mutex& serial, void (*proc)(void*),
                void* record) {
  std::unique_lock<std::mutex> lock(serial);
  received.store(false, std::memory_order_relaxed);
  try {
    std::thread(proc, record).detach();
  } catch (...) {
    // No thread to be had: do the work here rather than wait for a worker that never comes.
    // The lock goes first, since the work may start another operation of the same class.
    lock.unlock();
    proc(record);
    return;
  }
  while (!received.load(std::memory_order_acquire)) std::this_thread::yield();
}

}  // namespace zelt::session
