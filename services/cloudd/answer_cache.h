// Finished answers of the read endpoints, kept per key (endpoint, group, user or application)
// with the group's change number they were built under: an entry is served only while that
// number is still the group's, so every write that touches the group retires them at once.
// Bounded by bytes and by open files; the oldest entries go first. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "services/cloudd/disk_files.h"

namespace zelt::cloudd {

struct CachedAnswer {
  std::string content_type;
  std::shared_ptr<const std::string> body;  // or
  std::shared_ptr<const BlobFile> file;
  bool ranges = false;
};

class AnswerCache {
 public:
  AnswerCache(size_t max_bytes, size_t max_files);

  // The entry for `key` when it was built under `generation`, else null.
  std::shared_ptr<const CachedAnswer> Find(const std::string& key, uint64_t generation);
  void Put(const std::string& group, const std::string& key, uint64_t generation,
           std::shared_ptr<const CachedAnswer> answer);
  // Forgets the group's answers at once, after a write to it: a stale entry would otherwise
  // keep an open file of a deleted or replaced upload (and its disk space) until evicted.
  void DropGroup(const std::string& group);

 private:
  static constexpr size_t kShards = 16;
  struct Entry {
    std::string group;
    uint64_t generation;
    std::shared_ptr<const CachedAnswer> answer;
    size_t cost;
    std::list<std::string>::iterator order;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;  // guarded by mutex
    std::list<std::string> order;                    // oldest first; guarded by mutex
    size_t bytes = 0;                                // guarded by mutex
    size_t files = 0;                                // guarded by mutex
  };
  Shard& ShardOf(const std::string& key);
  static void Erase(Shard& shard, std::unordered_map<std::string, Entry>::iterator it);

  const size_t max_bytes_;  // per shard
  const size_t max_files_;  // per shard
  Shard shards_[kShards];
};

}  // namespace zelt::cloudd
