// One running instance of a program per user: the first instance serves a Unix socket in the
// user's runtime folder, and a later start asks it through that socket to post a message to one
// of its windows (found by class and title, as FindWindowW would) instead of running twice.
// A SingleInstance object is owned by the program's start-up code; it serves on a thread of its
// own. PostToRunningInstance may be called from any thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_types.h"

namespace zelt::platform {

// The user's folder for sockets: $XDG_RUNTIME_DIR when it names a folder of ours, else
// <temporary folder>/zelt-rds-<uid>/, created owner-only. Refuses a folder that belongs to
// someone else or that others may write (empty result). No trailing separator.
std::string UserRuntimeDir();

// Asks the instance serving `name` to post `message` (wParam, lParam) to its window of that
// class and title. True when it found the window and posted; false when no instance answers
// (none running, or a socket left behind by one that crashed), when it has no such window, or
// when it does not answer within `timeout_ms`.
bool PostToRunningInstance(const std::string& name, const std::wstring& class_name,
                           const std::wstring& title, UINT message, WPARAM wparam, LPARAM lparam,
                           int timeout_ms = 3000);

class SingleInstance {
 public:
  // `allowed_messages`: the only message numbers a later start may ask for.
  SingleInstance(std::string name, std::vector<UINT> allowed_messages);
  // Stops serving and removes the socket (only when this instance made it).
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts the serving thread. The socket is bound once this process holds the instance lock;
  // while an older instance still holds it (a restart hands over to a new process), the thread
  // waits for it. A socket file without a lock holder is stale and replaced. False when the
  // runtime folder is unusable.
  bool Start();
  // True once this instance's socket accepts requests.
  bool IsServing() const { return serving_.load(); }
  // The socket's path (for tests and messages).
  std::string SocketPath() const;

 private:
  void Run();
  bool TakeLockAndBind();
  void Serve(int client);

  std::string name_;
  std::vector<UINT> allowed_;
  std::string dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd: readable when the thread should stop
  std::atomic<bool> serving_{false};
  std::thread thread_;
};

}  // namespace zelt::platform
