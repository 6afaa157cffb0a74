// Accounts of zelt-tunneld: one line per account in "<data>/accounts" (group, user, salt,
// iterations, StoredKey, ServerKey in hex, and the role when it is not "user"), so the store
// holds no password nor anything a client could log in with. Lines it cannot read are kept as
// they are and reported, never dropped by a later write. Edits run under a lock of their own
// ("accounts.lock"), write a temporary file and rename it over the old one after keeping that
// as "accounts.bak"; the service re-reads the file when it changed on disk, so the command
// line can edit it while the service runs. One thread at a time per instance.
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

inline constexpr const char kRoleUser[] = "user";
inline constexpr const char kRoleServer[] = "server";
inline constexpr size_t kMinPasswordChars = 6;  // what the programs' login windows accept

struct Account {
  engine::scram::StoredKeys keys;
  std::string role = kRoleUser;
};

struct ListedAccount {
  std::string group, user, role;
};

// A line of the accounts file that could not be read: its number (from 1) and its text.
struct UnreadableLine {
  size_t number = 0;
  std::string text;
};

class AccountStore {
 public:
  explicit AccountStore(std::string data_dir);

  // Group and user names: 1..63 bytes, no control characters, no '@' in the group.
  static bool ValidName(const std::string& name, bool is_group);
  static bool ValidRole(const std::string& role);

  std::optional<Account> Find(const std::string& group, const std::string& user);
  // False with *error when a name, the role or the password is refused or the file cannot be
  // written. Adding an existing account replaces its password and role.
  bool Add(const std::string& group, const std::string& user, const std::string& password,
           const std::string& role, std::string* error);
  bool Remove(const std::string& group, const std::string& user, std::string* error);
  bool SetRole(const std::string& group, const std::string& user, const std::string& role,
               std::string* error);
  std::vector<ListedAccount> List(const std::string& group);
  // The lines the last read could not use.
  const std::vector<UnreadableLine>& unreadable() const { return unreadable_; }

 private:
  void Reload();
  bool Save(std::string* error);
  // Runs `edit` on freshly read accounts under the edit lock, then saves.
  template <typename F>
  bool Edit(F edit, std::string* error);

  std::string dir_, path_;
  std::map<std::pair<std::string, std::string>, Account> accounts_;
  std::vector<UnreadableLine> unreadable_;
  struct timespec loaded_mtime_ {};
  off_t loaded_size_ = -1;
  ino_t loaded_inode_ = 0;
};

// The service's own secret, "<data>/secret" (owner-only, made on first use): the key behind
// the stand-in salts of unknown accounts, so they stay the same across restarts.
bool LoadServiceSecret(const std::string& data_dir, std::string* secret, std::string* error);

}  // namespace zelt::tunneld
