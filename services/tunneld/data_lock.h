// The lock that keeps a second zelt-tunneld off a data folder in use: a POSIX record lock on
// "<data>/tunneld.lock", which holds the owner's process id for people to read. The kernel
// drops the lock when the process ends, however it ends. Taken once by main().
#pragma once

#include <sys/types.h>

#include <string>

namespace zelt::tunneld {

class DataLock {
 public:
  DataLock() = default;
  ~DataLock();
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  // False with *error when the folder is locked (the error names the holding process) or the
  // lock file cannot be made.
  bool Acquire(const std::string& data_dir, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace zelt::tunneld
