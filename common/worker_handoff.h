// Background workers and the hand-off that starts them.
//
// A `Workers` set owns the threads one object started; the object's destructor calls
// StopAndJoin before anything a worker may use goes away, so no worker outlives what it reads.
// Any thread may start workers; StopAndJoin is called once, by the owner, from any thread that
// is not one of the set's workers.
//
// The hand-off: the caller builds an argument record on its stack, starts a worker and returns
// once the worker has copied the record. One flag and one mutex per class; the mutex keeps a
// second caller from resetting the flag under the first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zelt::common {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // Runs `body` on a new thread of this set. False when the set is stopping or no thread could
  // be started; the body has not run then.
  bool Start(std::function<void()> body);

  // Asks the workers to finish early (StopRequested() turns true on their threads) and waits
  // for all of them, including those they start meanwhile. Messages sent to the calling
  // thread's windows are handled while waiting, so a worker blocked in SendMessageW to one of
  // them still finishes. `each_round` runs every few milliseconds while workers remain, for the
  // owner to end what a worker may wait for (a child process). Later starts run inline.
  void StopAndJoin(const std::function<void()>& each_round = {});

  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };
  // Joins finished workers; mutex_ is held.
  void ReapLocked();

  std::mutex mutex_;
  std::list<Worker> workers_;  // guarded by mutex_
  std::atomic<bool> stopping_{false};
};

// On a worker thread: true once the set that owns it is stopping. False on any other thread.
bool StopRequested();

// Sleeps for `duration`, or less when the calling worker's set starts stopping. False when
// it was cut short.
bool SleepUnlessStopped(std::chrono::milliseconds duration);

// Starts proc(record) as a worker of `owner` and waits until the worker calls TakeArgs on the
// record. If no worker can be started, runs proc(record) on the calling thread instead.
void RunHandOff(Workers& owner, std::atomic<bool>& received, std::mutex& serial,
                void (*proc)(void*), void* record);

// Test seam: while set, RunHandOff acts as if no thread could be started.
void FailThreadStartsForTest(bool fail);

// First thing a worker does: copies its argument record, then releases the caller.
template <class Args>
Args TakeArgs(void* record, std::atomic<bool>& received) {
  Args copy = *static_cast<const Args*>(record);
  received.store(true, std::memory_order_release);
  return copy;
}

}  // namespace zelt::common
