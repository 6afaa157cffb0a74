// Internal to platform/: exclusive lock on a folder (flock), held by the owner object, and the
// atomic rewrite of a file in it. Serialises writers of the same folder across threads and
// processes, including the separate copies of this code in the executable and the libraries.
#pragma once

#include <string>

namespace zelt::platform::internal {

class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Reads a whole file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* data);

// Writes `data` to a temporary file in the same folder, flushes it and renames it over `path`,
// so readers see either the old or the new file. `mode` applies to a newly created file.
bool ReplaceFileAtomically(const std::string& path, const std::string& data, unsigned mode);

std::string FolderOf(const std::string& path);

}  // namespace zelt::platform::internal
