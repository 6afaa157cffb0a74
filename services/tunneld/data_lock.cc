#include "services/tunneld/data_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelt::tunneld {

DataLock::~DataLock() {
  if (fd_ >= 0) close(fd_);
}

bool DataLock::Acquire(const std::string& data_dir, std::string* error) {
  std::string path = data_dir + "/tunneld.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    int err = errno;
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    std::string who = "another process";
    if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
      who = "process " + std::to_string(holder.l_pid);
    }
    close(fd);
    *error = err == EACCES || err == EAGAIN
                 ? data_dir + " is in use by " + who + " (another zelt-tunneld); not starting"
                 : "cannot lock " + path + ": " + strerror(err);
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock is what counts; the number in the file is only a courtesy.
  }
  fd_ = fd;
  return true;
}

}  // namespace zelt::tunneld
