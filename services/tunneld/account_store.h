// Accounts of zelt-tunneld: one line per account in "<data>/accounts" (group, user, salt,
// iterations, StoredKey, ServerKey; hex), so the store holds no password nor anything a client
// could log in with. The file is rewritten whole (temporary file + rename, owner-only) and
// re-read when it changed on disk, so the command line can edit it while the service runs.
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/protocol/scram.h"

namespace zelt::tunneld {

class AccountStore {
 public:
  explicit AccountStore(std::string data_dir);

  // Group and user names: 1..63 bytes, no control characters, no '@' in the group.
  static bool ValidName(const std::string& name, bool is_group);

  std::optional<engine::scram::StoredKeys> Find(const std::string& group, const std::string& user);
  // False with *error when the names are invalid or the file cannot be written.
  bool Add(const std::string& group, const std::string& user, const std::string& password,
           std::string* error);
  bool Remove(const std::string& group, const std::string& user, std::string* error);
  std::vector<std::pair<std::string, std::string>> List(const std::string& group);

 private:
  void Reload();
  bool Save(std::string* error);

  std::string path_;
  std::map<std::pair<std::string, std::string>, engine::scram::StoredKeys> accounts_;
  struct timespec loaded_mtime_ {};
  off_t loaded_size_ = -1;
};

}  // namespace zelt::tunneld
