// The hand-off every background operation uses: the caller builds an argument record on its
// stack, starts a detached worker and returns once the worker has copied the record. One flag
// and one mutex per class; the mutex keeps a second caller from resetting the flag under the
// first.
#pragma once

#include <atomic>
#include <mutex>

namespace zelt::session {

// Starts proc(record) on a detached thread and waits until the worker calls TakeArgs on the
// record. If no thread can be started, runs proc(record) on the calling thread instead.
void RunHandOff(std::atomic<bool>& received, std::mutex& serial, void (*proc)(void*), void* record);

// Test seam: while set, RunHandOff acts as if no thread could be started.
void FailThreadStartsForTest(bool fail);

// First thing a worker does: copies its argument record, then releases the caller.
template <class Args>
Args TakeArgs(void* record, std::atomic<bool>& received) {
  Args copy = *static_cast<const Args*>(record);
  received.store(true, std::memory_order_release);
  return copy;
}

}  // namespace zelt::session
