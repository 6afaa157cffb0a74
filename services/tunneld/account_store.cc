#include "services/tunneld/account_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zelt::tunneld {

using engine::scram::StoredKeys;

AccountStore::AccountStore(std::string data_dir) : path_(std::move(data_dir) + "/accounts") {}

bool AccountStore::ValidName(const std::string& name, bool is_group) {
  if (name.empty() || name.size() > 63) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || (is_group && c == '@')) return false;
  }
  return true;
}

void AccountStore::Reload() {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    accounts_.clear();
    loaded_size_ = -1;
    return;
  }
  if (st.st_size == loaded_size_ && st.st_mtim.tv_sec == loaded_mtime_.tv_sec &&
      st.st_mtim.tv_nsec == loaded_mtime_.tv_nsec) {
    return;
  }
  accounts_.clear();
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) parts.push_back(part);
    if (parts.size() != 6) continue;
    StoredKeys k;
    unsigned long iterations = std::strtoul(parts[3].c_str(), nullptr, 10);
    if (!engine::scram::FromHex(parts[2], &k.salt) ||
        !engine::scram::FromHex(parts[4], &k.stored_key) ||
        !engine::scram::FromHex(parts[5], &k.server_key) || iterations == 0) {
      continue;
    }
    k.iterations = static_cast<uint32_t>(iterations);
    accounts_[{parts[0], parts[1]}] = k;
  }
  loaded_size_ = st.st_size;
  loaded_mtime_ = st.st_mtim;
}

std::optional<StoredKeys> AccountStore::Find(const std::string& group, const std::string& user) {
  Reload();
  auto it = accounts_.find({group, user});
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

bool AccountStore::Save(std::string* error) {
  std::string tmp = path_ + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    *error = "cannot write " + tmp;
    return false;
  }
  std::string text;
  for (const auto& [key, k] : accounts_) {
    text += key.first + "\t" + key.second + "\t" + engine::scram::ToHex(k.salt) + "\t" +
            std::to_string(k.iterations) + "\t" + engine::scram::ToHex(k.stored_key) + "\t" +
            engine::scram::ToHex(k.server_key) + "\n";
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  close(fd);
  if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
    unlink(tmp.c_str());
    *error = "cannot write " + path_;
    return false;
  }
  loaded_size_ = -1;  // re-read on next use
  return true;
}

bool AccountStore::Add(const std::string& group, const std::string& user,
                       const std::string& password, std::string* error) {
  if (!ValidName(group, true) || !ValidName(user, false)) {
    *error = "invalid group or user name";
    return false;
  }
  if (password.empty()) {
    *error = "empty password";
    return false;
  }
  Reload();
  accounts_[{group, user}] = engine::scram::DeriveKeys(password, engine::scram::RandomBytes(16),
                                                       engine::scram::kDefaultIterations);
  return Save(error);
}

bool AccountStore::Remove(const std::string& group, const std::string& user, std::string* error) {
  Reload();
  if (!accounts_.erase({group, user})) {
    *error = "no such account";
    return false;
  }
  return Save(error);
}

std::vector<std::pair<std::string, std::string>> AccountStore::List(const std::string& group) {
  Reload();
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, k] : accounts_) {
    if (group.empty() || key.first == group) out.push_back(key);
  }
  return out;
}

}  // namespace zelt::tunneld
