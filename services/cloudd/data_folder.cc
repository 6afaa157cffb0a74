#include "services/cloudd/data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelt::cloudd {
namespace {

bool MakeOwnerOnlyDir(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    *error = "cannot make " + path + " owner-only: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<DataFolder> DataFolder::Open(const std::string& dir, const StoreLog& log,
                                             std::string* error) {
  if (!MakeOwnerOnlyDir(dir, error)) return nullptr;
  std::string lock_path = dir + "/lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + lock_path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *error = "the data folder " + dir + " is in use by another zelt-cloudd";
    return nullptr;
  }
  auto folder = std::unique_ptr<DataFolder>(new DataFolder(dir, fd));
  if (!MakeOwnerOnlyDir(folder->spool_, error)) return nullptr;
  // What is here was being received when the last process ended.
  if (DIR* d = ::opendir(folder->spool_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder->spool_ + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlink(path.c_str()) == 0) {
        log("zelt-cloudd: removed temporary file " + path + " (" + std::to_string(st.st_size) +
            " bytes)");
      }
    }
    ::closedir(d);
  }
  return folder;
}

DataFolder::DataFolder(std::string dir, int lock_fd)
    : dir_(std::move(dir)), spool_(dir_ + "/tmp"), lock_fd_(lock_fd) {}

DataFolder::~DataFolder() { ::close(lock_fd_); }

}  // namespace zelt::cloudd
