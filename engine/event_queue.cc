#include "engine/event_queue.h"

namespace zelt::engine {

void EventQueue::Push(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_ || items_.size() > kMaxItems) return;
  items_.push_back(std::move(f));
  cv_.notify_one();
}

void EventQueue::Run(std::shared_ptr<EventQueue> q) {
  std::unique_lock<std::mutex> lock(q->mutex_);
  while (true) {
    q->cv_.wait(lock, [&] { return q->stop_ || !q->items_.empty(); });
    if (q->stop_) break;
    auto f = std::move(q->items_.front());
    q->items_.pop_front();
    lock.unlock();
    f();
    lock.lock();
  }
  q->done_ = true;
  q->cv_.notify_all();
}

bool EventQueue::StopAndWait(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = true;
  cv_.notify_all();
  return cv_.wait_for(lock, grace, [this] { return done_; });
}

}  // namespace zelt::engine
