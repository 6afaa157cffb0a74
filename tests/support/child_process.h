// A child process for tests (zelt-tunneld, zelt-cloudd, zelt-node, a plain `sleep`). Its
// standard output and error are collected on a reader thread; the destructor ends and reaps it,
// so a failing test never leaves a process behind. One thread drives an instance.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelt::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv[0]` (a path, or a name looked up in PATH) with extra environment variables.
  // `stdin_text` is written to its standard input, which is then closed. Returns false when
  // the program could not be started.
  bool Start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env = {},
             const std::string& stdin_text = "");

  pid_t pid() const { return pid_; }
  bool Running();

  // Waits until the collected output (stdout and stderr together) contains `text`.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string Output();

  // Sends `sig` and waits for the exit; returns the exit status as waitpid reports it, or -1.
  int Stop(int sig = 15, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the process to end on its own; -1 on time-out.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void ReadLoop(int fd);

  pid_t pid_ = -1;
  int status_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;  // guarded by mutex_
};

}  // namespace zelt::test
