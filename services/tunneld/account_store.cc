#include "services/tunneld/account_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelt::tunneld {

using engine::scram::StoredKeys;

namespace {

size_t Utf8Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool ParseLine(const std::string& line, std::pair<std::string, std::string>* key, Account* out) {
  std::vector<std::string> parts;
  std::stringstream ss(line);
  std::string part;
  while (std::getline(ss, part, '\t')) parts.push_back(part);
  if (parts.size() != 6 && parts.size() != 7) return false;
  if (!AccountStore::ValidName(parts[0], true) || !AccountStore::ValidName(parts[1], false)) {
    return false;
  }
  const std::string& iterations = parts[3];
  if (iterations.empty() || iterations.size() > 9 ||
      iterations.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  Account a;
  a.keys.iterations = static_cast<uint32_t>(std::stoul(iterations));
  if (a.keys.iterations == 0 || !engine::scram::FromHex(parts[2], &a.keys.salt) ||
      !engine::scram::FromHex(parts[4], &a.keys.stored_key) ||
      !engine::scram::FromHex(parts[5], &a.keys.server_key) || a.keys.salt.empty() ||
      a.keys.stored_key.empty() || a.keys.server_key.empty()) {
    return false;
  }
  if (parts.size() == 7) {
    if (!AccountStore::ValidRole(parts[6])) return false;
    a.role = parts[6];
  }
  *key = {parts[0], parts[1]};
  *out = std::move(a);
  return true;
}

// Holds an exclusive lock on a file for as long as it lives.
class EditLock {
 public:
  explicit EditLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~EditLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

AccountStore::AccountStore(std::string data_dir)
    : dir_(std::move(data_dir)), path_(dir_ + "/accounts") {}

bool AccountStore::ValidName(const std::string& name, bool is_group) {
  if (name.empty() || name.size() > 63) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || (is_group && c == '@')) return false;
  }
  return true;
}

bool AccountStore::ValidRole(const std::string& role) {
  return role == kRoleUser || role == kRoleServer;
}

void AccountStore::Reload() {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    accounts_.clear();
    unreadable_.clear();
    loaded_size_ = -1;
    return;
  }
  if (st.st_size == loaded_size_ && st.st_ino == loaded_inode_ &&
      st.st_mtim.tv_sec == loaded_mtime_.tv_sec && st.st_mtim.tv_nsec == loaded_mtime_.tv_nsec) {
    return;
  }
  accounts_.clear();
  unreadable_.clear();
  std::ifstream in(path_);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    std::pair<std::string, std::string> key;
    Account a;
    if (ParseLine(line, &key, &a)) {
      accounts_[key] = std::move(a);
    } else {
      unreadable_.push_back({number, line});
    }
  }
  loaded_size_ = st.st_size;
  loaded_mtime_ = st.st_mtim;
  loaded_inode_ = st.st_ino;
}

std::optional<Account> AccountStore::Find(const std::string& group, const std::string& user) {
  Reload();
  auto it = accounts_.find({group, user});
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

bool AccountStore::Save(std::string* error) {
  std::string tmp = path_ + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + tmp + ": " + strerror(errno);
    return false;
  }
  std::string text;
  for (const auto& [key, a] : accounts_) {
    const StoredKeys& k = a.keys;
    text += key.first + "\t" + key.second + "\t" + engine::scram::ToHex(k.salt) + "\t" +
            std::to_string(k.iterations) + "\t" + engine::scram::ToHex(k.stored_key) + "\t" +
            engine::scram::ToHex(k.server_key);
    // A plain user's line keeps the older six-field form, which an older service still reads.
    if (a.role != kRoleUser) text += "\t" + a.role;
    text += "\n";
  }
  for (const auto& u : unreadable_) text += u.text + "\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  close(fd);
  if (ok) {
    // The previous version stays as accounts.bak: a hard link keeps it whole while the rename
    // below swaps the new file in.
    std::string backup = path_ + ".bak";
    unlink(backup.c_str());
    if (link(path_.c_str(), backup.c_str()) != 0 && errno != ENOENT) ok = false;
  }
  if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
    unlink(tmp.c_str());
    *error = "cannot write " + path_ + ": " + strerror(errno);
    return false;
  }
  int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  loaded_size_ = -1;  // re-read on next use
  return true;
}

template <typename F>
bool AccountStore::Edit(F edit, std::string* error) {
  // Two command lines editing at once must not lose each other's change.
  EditLock lock(path_ + ".lock");
  if (!lock.held()) {
    *error = "cannot lock " + path_ + ".lock: " + strerror(errno);
    return false;
  }
  loaded_size_ = -1;
  Reload();
  if (!edit()) return false;
  return Save(error);
}

bool AccountStore::Add(const std::string& group, const std::string& user,
                       const std::string& password, const std::string& role, std::string* error) {
  if (!ValidName(group, true) || !ValidName(user, false)) {
    *error = "invalid group or user name";
    return false;
  }
  if (!ValidRole(role)) {
    *error = "unknown role \"" + role + "\" (user or server)";
    return false;
  }
  if (Utf8Chars(password) < kMinPasswordChars) {
    *error =
        "password too short: use at least " + std::to_string(kMinPasswordChars) + " characters";
    return false;
  }
  return Edit(
      [&] {
        accounts_[{group, user}] = {
            engine::scram::DeriveKeys(password,
                                      engine::scram::RandomBytes(engine::scram::kSaltSize),
                                      engine::scram::kDefaultIterations),
            role};
        return true;
      },
      error);
}

bool AccountStore::Remove(const std::string& group, const std::string& user, std::string* error) {
  return Edit(
      [&] {
        if (accounts_.erase({group, user})) return true;
        *error = "no such account";
        return false;
      },
      error);
}

bool AccountStore::SetRole(const std::string& group, const std::string& user,
                           const std::string& role, std::string* error) {
  if (!ValidRole(role)) {
    *error = "unknown role \"" + role + "\" (user or server)";
    return false;
  }
  return Edit(
      [&] {
        auto it = accounts_.find({group, user});
        if (it == accounts_.end()) {
          *error = "no such account";
          return false;
        }
        it->second.role = role;
        return true;
      },
      error);
}

std::vector<ListedAccount> AccountStore::List(const std::string& group) {
  Reload();
  std::vector<ListedAccount> out;
  for (const auto& [key, a] : accounts_) {
    if (group.empty() || key.first == group) out.push_back({key.first, key.second, a.role});
  }
  return out;
}

bool LoadServiceSecret(const std::string& data_dir, std::string* secret, std::string* error) {
  std::string path = data_dir + "/secret";
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::ifstream in(path);
    std::string hex;
    if (in && std::getline(in, hex)) {
      if (engine::scram::FromHex(hex, secret) && secret->size() >= 32) return true;
      *error = path + " is damaged; remove it to make a new one";
      return false;
    }
    // Made with O_EXCL: a second service starting at the same time reads the first one's.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = "cannot write " + path;
      return false;
    }
    std::string text = engine::scram::ToHex(engine::scram::RandomBytes(32)) + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (!ok) {
      unlink(path.c_str());
      *error = "cannot write " + path;
      return false;
    }
  }
  *error = "cannot read " + path;
  return false;
}

}  // namespace zelt::tunneld
