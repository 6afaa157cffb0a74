#include "services/cloudd/router.h"

namespace zelt::cloudd {

void Router::Add(std::string_view path, bool write, int id) {
  exact_[std::string(path)] = Entry{write, id};
}

void Router::AddPrefix(std::string_view prefix, bool write, int id) {
  prefixes_.emplace_back(std::string(prefix), Entry{write, id});
}

int Router::Find(std::string_view method, std::string_view path) const {
  bool read = method == "GET" || method == "HEAD";
  if (!read && method != "POST") return -1;
  const Entry* found = nullptr;
  if (auto it = exact_.find(std::string(path)); it != exact_.end()) {
    found = &it->second;
  } else {
    for (const auto& [prefix, entry] : prefixes_) {
      if (path.substr(0, prefix.size()) == prefix) {
        found = &entry;
        break;
      }
    }
  }
  if (!found || found->write == read) return -1;
  return found->id;
}

}  // namespace zelt::cloudd
