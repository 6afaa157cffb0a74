// The data folder of one zelt-cloudd process: made owner-only (also when it already exists),
// locked so that a second process cannot sweep files the first is writing, and holding the
// temporary files of uploads in DIR/tmp, which start-up empties. Owned by main for the life of
// the process.
#pragma once

#include <memory>
#include <string>

#include "services/cloudd/store.h"

namespace zelt::cloudd {

class DataFolder {
 public:
  static std::unique_ptr<DataFolder> Open(const std::string& dir, const StoreLog& log,
                                          std::string* error);
  ~DataFolder();
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& spool_dir() const { return spool_; }

 private:
  DataFolder(std::string dir, int lock_fd);

  const std::string dir_;
  const std::string spool_;
  const int lock_fd_;
};

}  // namespace zelt::cloudd
