#include "platform/window_message.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Queue;

// A message sent from another thread; the sender waits until `done`.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct Queue {
  DWORD thread_id = 0;
  bool alive = true;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<MSG> posted;
  std::condition_variable changed;  // new work for this thread, or one of its sends completed
  int wake_fd = -1;
  bool wake_signalled = false;
  std::shared_ptr<std::function<void()>> wake_callback;
};

struct Window {
  std::shared_ptr<Queue> owner;
  std::shared_ptr<WNDPROC_FN> proc;
  std::wstring class_name;
  std::wstring title;
  bool destroying = false;
};

// Everything below is guarded by State::mutex. Window procedures and wake callbacks are always
// called with it released.
struct State {
  std::mutex mutex;
  std::map<std::uintptr_t, Window> windows;
  std::unordered_map<DWORD, std::weak_ptr<Queue>> queues;
  std::uintptr_t next_handle = 1;
  DWORD next_thread_id = 1;
};

// Never destroyed: thread-exit cleanup of the main thread runs after static destructors.
State& Global() {
  static State* state = new State;
  return *state;
}

using Lock = std::unique_lock<std::mutex>;
using WakeCallback = std::shared_ptr<std::function<void()>>;

void ShutdownQueue(const std::shared_ptr<Queue>& queue);

struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() {
    if (queue) ShutdownQueue(queue);
  }
};
thread_local QueueHolder t_queue;

std::uintptr_t HandleId(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }
HWND HandleOf(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

std::shared_ptr<Queue> MyQueueLocked(State& state) {
  if (!t_queue.queue) {
    auto queue = std::make_shared<Queue>();
    queue->thread_id = state.next_thread_id++;
    state.queues[queue->thread_id] = queue;
    t_queue.queue = queue;
  }
  return t_queue.queue;
}

Window* FindWindowLocked(State& state, HWND hwnd) {
  auto it = state.windows.find(HandleId(hwnd));
  return it == state.windows.end() ? nullptr : &it->second;
}

// Wakes the owner of `queue`; the returned callback is to be run after unlocking.
WakeCallback NotifyLocked(Queue& queue) {
  queue.changed.notify_all();
  if (queue.wake_fd >= 0 && !queue.wake_signalled) {
    std::uint64_t one = 1;
    if (::write(queue.wake_fd, &one, sizeof one) == sizeof one) queue.wake_signalled = true;
  }
  return queue.wake_callback;
}

void ClearWakeIfIdleLocked(Queue& queue) {
  if (!queue.wake_signalled || !queue.sent.empty() || !queue.posted.empty()) return;
  std::uint64_t value = 0;
  if (::read(queue.wake_fd, &value, sizeof value) == sizeof value) queue.wake_signalled = false;
}

void CompleteLocked(SentMessage& sent, LRESULT result) {
  sent.result = result;
  sent.done = true;
  if (sent.sender) sent.sender->changed.notify_all();
}

// Runs the procedures of messages other threads sent to `queue` (the caller's own queue).
void ProcessSentLocked(Lock& lock, State& state, const std::shared_ptr<Queue>& queue) {
  while (!queue->sent.empty()) {
    std::shared_ptr<SentMessage> sent = queue->sent.front();
    queue->sent.pop_front();
    Window* window = FindWindowLocked(state, sent->hwnd);
    if (window == nullptr || window->owner != queue || !*window->proc) {
      CompleteLocked(*sent, 0);
      continue;
    }
    std::shared_ptr<WNDPROC_FN> proc = window->proc;
    lock.unlock();
    LRESULT result = 0;
    try {
      result = (*proc)(sent->hwnd, sent->message, sent->wparam, sent->lparam);
    } catch (...) {
      lock.lock();
      CompleteLocked(*sent, 0);  // never leave the sender waiting
      throw;
    }
    lock.lock();
    CompleteLocked(*sent, result);
  }
}

bool Matches(const MSG& msg, HWND hwnd, UINT msg_min, UINT msg_max) {
  if (hwnd != nullptr && msg.hwnd != hwnd) return false;
  if (msg_min == 0 && msg_max == 0) return true;
  return msg.message >= msg_min && msg.message <= msg_max;
}

// Takes the first posted message that matches; false when there is none.
bool TakePostedLocked(Queue& queue, MSG* out, HWND hwnd, UINT msg_min, UINT msg_max, bool remove) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!Matches(*it, hwnd, msg_min, msg_max)) continue;
    if (out != nullptr) *out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  return false;
}

// Drops what is queued for `id` and releases its blocked senders.
void ForgetWindowLocked(Queue& queue, HWND hwnd) {
  for (auto it = queue.sent.begin(); it != queue.sent.end();) {
    if ((*it)->hwnd == hwnd) {
      CompleteLocked(**it, 0);
      it = queue.sent.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = queue.posted.begin(); it != queue.posted.end();) {
    it = it->hwnd == hwnd ? queue.posted.erase(it) : it + 1;
  }
}

void ShutdownQueue(const std::shared_ptr<Queue>& queue) {
  State& state = Global();
  std::vector<std::shared_ptr<WNDPROC_FN>> procs;  // destroyed after unlocking
  Lock lock(state.mutex);
  queue->alive = false;
  for (auto& sent : queue->sent) CompleteLocked(*sent, 0);
  queue->sent.clear();
  queue->posted.clear();
  for (auto it = state.windows.begin(); it != state.windows.end();) {
    if (it->second.owner == queue) {
      procs.push_back(std::move(it->second.proc));
      it = state.windows.erase(it);
    } else {
      ++it;
    }
  }
  state.queues.erase(queue->thread_id);
  if (queue->wake_fd >= 0) ::close(queue->wake_fd);
  queue->wake_fd = -1;
  queue->wake_callback.reset();
  lock.unlock();
}

BOOL PostToQueue(Lock& lock, Queue& queue, const MSG& msg) {
  if (!queue.alive) return FALSE;
  queue.posted.push_back(msg);
  WakeCallback wake = NotifyLocked(queue);
  lock.unlock();
  if (wake && *wake) (*wake)();
  return TRUE;
}

LRESULT CallProc(HWND hwnd, const std::shared_ptr<WNDPROC_FN>& proc, UINT msg, WPARAM wparam,
                 LPARAM lparam) {
  return *proc ? (*proc)(hwnd, msg, wparam, lparam) : 0;
}

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  State& state = Global();
  Lock lock(state.mutex);
  Window* window = FindWindowLocked(state, hwnd);
  if (window == nullptr || !window->owner->alive) return 0;
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  if (window->owner == me) {
    std::shared_ptr<WNDPROC_FN> proc = window->proc;
    lock.unlock();
    return CallProc(hwnd, proc, msg, wparam, lparam);
  }
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->message = msg;
  sent->wparam = wparam;
  sent->lparam = lparam;
  sent->sender = me;
  std::shared_ptr<Queue> owner = window->owner;
  owner->sent.push_back(sent);
  WakeCallback wake = NotifyLocked(*owner);
  if (wake && *wake) {
    lock.unlock();
    (*wake)();
    lock.lock();
  }
  while (!sent->done) {
    if (!me->sent.empty()) {
      ProcessSentLocked(lock, state, me);
      continue;
    }
    me->changed.wait(lock);
  }
  return sent->result;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  State& state = Global();
  Lock lock(state.mutex);
  std::shared_ptr<Queue> target;
  if (hwnd == nullptr) {
    target = MyQueueLocked(state);
  } else {
    Window* window = FindWindowLocked(state, hwnd);
    if (window == nullptr) return FALSE;
    target = window->owner;
  }
  return PostToQueue(lock, *target, MSG{hwnd, msg, wparam, lparam});
}

BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
  State& state = Global();
  Lock lock(state.mutex);
  auto it = state.queues.find(thread_id);
  if (it == state.queues.end()) return FALSE;
  std::shared_ptr<Queue> target = it->second.lock();
  if (!target) return FALSE;
  return PostToQueue(lock, *target, MSG{nullptr, msg, wparam, lparam});
}

void PostQuitMessage(int exit_code) {
  State& state = Global();
  Lock lock(state.mutex);
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  PostToQueue(lock, *me, MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0});
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msg_min, UINT msg_max) {
  State& state = Global();
  Lock lock(state.mutex);
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  for (;;) {
    ProcessSentLocked(lock, state, me);
    MSG taken;
    if (TakePostedLocked(*me, &taken, hwnd, msg_min, msg_max, true)) {
      ClearWakeIfIdleLocked(*me);
      if (msg != nullptr) *msg = taken;
      return taken.message == WM_QUIT ? FALSE : TRUE;
    }
    ClearWakeIfIdleLocked(*me);
    me->changed.wait(lock);
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msg_min, UINT msg_max, UINT remove) {
  State& state = Global();
  Lock lock(state.mutex);
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  ProcessSentLocked(lock, state, me);
  bool found = TakePostedLocked(*me, msg, hwnd, msg_min, msg_max, (remove & PM_REMOVE) != 0);
  ClearWakeIfIdleLocked(*me);
  return found ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  State& state = Global();
  Lock lock(state.mutex);
  Window* window = FindWindowLocked(state, msg->hwnd);
  if (window == nullptr || window->owner != t_queue.queue) return 0;
  std::shared_ptr<WNDPROC_FN> proc = window->proc;
  lock.unlock();
  return CallProc(msg->hwnd, proc, msg->message, msg->wParam, msg->lParam);
}

BOOL IsWindow(HWND hwnd) {
  State& state = Global();
  Lock lock(state.mutex);
  return FindWindowLocked(state, hwnd) != nullptr ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  State& state = Global();
  Lock lock(state.mutex);
  Window* window = FindWindowLocked(state, hwnd);
  if (window == nullptr || window->owner != t_queue.queue || window->destroying) return FALSE;
  window->destroying = true;
  std::shared_ptr<WNDPROC_FN> proc = window->proc;
  lock.unlock();
  CallProc(hwnd, proc, WM_DESTROY, 0, 0);
  CallProc(hwnd, proc, WM_NCDESTROY, 0, 0);
  lock.lock();
  window = FindWindowLocked(state, hwnd);
  if (window != nullptr) {
    std::shared_ptr<Queue> owner = window->owner;
    state.windows.erase(HandleId(hwnd));
    ForgetWindowLocked(*owner, hwnd);
    ClearWakeIfIdleLocked(*owner);
  }
  lock.unlock();
  return TRUE;
}

HWND FindWindowW(const wchar_t* class_name, const wchar_t* title) {
  State& state = Global();
  Lock lock(state.mutex);
  for (const auto& [id, window] : state.windows) {
    if (class_name != nullptr && window.class_name != class_name) continue;
    if (title != nullptr && window.title != title) continue;
    return HandleOf(id);
  }
  return nullptr;
}

BOOL SetWindowTextW(HWND hwnd, const wchar_t* title) {
  State& state = Global();
  Lock lock(state.mutex);
  Window* window = FindWindowLocked(state, hwnd);
  if (window == nullptr) return FALSE;
  window->title = title != nullptr ? title : L"";
  return TRUE;
}

namespace zelt::platform {

HWND CreateMessageWindow(WNDPROC_FN proc, const std::wstring& class_name,
                         const std::wstring& title) {
  State& state = Global();
  Lock lock(state.mutex);
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  std::uintptr_t id = state.next_handle++;
  Window& window = state.windows[id];
  window.owner = me;
  window.proc = std::make_shared<WNDPROC_FN>(std::move(proc));
  window.class_name = class_name;
  window.title = title;
  return HandleOf(id);
}

DWORD CurrentThreadId() {
  State& state = Global();
  Lock lock(state.mutex);
  return MyQueueLocked(state)->thread_id;
}

DWORD WindowOwnerThread(HWND hwnd) {
  State& state = Global();
  Lock lock(state.mutex);
  Window* window = FindWindowLocked(state, hwnd);
  return window != nullptr ? window->owner->thread_id : 0;
}

int QueueWakeFd() {
  State& state = Global();
  Lock lock(state.mutex);
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  if (me->wake_fd < 0) {
    me->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (me->wake_fd >= 0 && (!me->sent.empty() || !me->posted.empty())) {
      std::uint64_t one = 1;
      if (::write(me->wake_fd, &one, sizeof one) == sizeof one) me->wake_signalled = true;
    }
  }
  return me->wake_fd;
}

void SetQueueWakeCallback(std::function<void()> wake) {
  State& state = Global();
  WakeCallback old;  // released after unlocking
  Lock lock(state.mutex);
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  old = std::move(me->wake_callback);
  if (wake) me->wake_callback = std::make_shared<std::function<void()>>(std::move(wake));
  lock.unlock();
}

bool WaitMessageFor(std::chrono::milliseconds timeout) {
  State& state = Global();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Lock lock(state.mutex);
  std::shared_ptr<Queue> me = MyQueueLocked(state);
  for (;;) {
    ProcessSentLocked(lock, state, me);
    if (!me->posted.empty()) return true;
    if (me->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      ProcessSentLocked(lock, state, me);
      return !me->posted.empty();
    }
  }
}

}  // namespace zelt::platform
