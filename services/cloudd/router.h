// The router of zelt-cloudd: which route of the application's table a request's method and path
// name. Exact paths, and prefix routes for paths that carry a value after a fixed start (the
// tunnel list's group). Built once before the server starts; const afterwards, so any thread
// may look up at once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelt::cloudd {

class Router {
 public:
  // `write`: the route takes POST; otherwise GET and HEAD. `id` is the caller's own number.
  void Add(std::string_view path, bool write, int id);
  void AddPrefix(std::string_view prefix, bool write, int id);

  // The id of the route for the method and path, or -1 for an unknown path or a method the
  // route does not take. An exact path wins over a prefix.
  int Find(std::string_view method, std::string_view path) const;

 private:
  struct Entry {
    bool write;
    int id;
  };
  std::unordered_map<std::string, Entry> exact_;
  std::vector<std::pair<std::string, Entry>> prefixes_;
};

}  // namespace zelt::cloudd
