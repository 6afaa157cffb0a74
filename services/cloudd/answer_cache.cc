#include "services/cloudd/answer_cache.h"

#include <functional>
#include <vector>

namespace zelt::cloudd {

AnswerCache::AnswerCache(size_t max_bytes, size_t max_files)
    : max_bytes_(max_bytes / kShards + 1), max_files_(max_files / kShards + 1) {}

AnswerCache::Shard& AnswerCache::ShardOf(const std::string& key) {
  return shards_[std::hash<std::string>()(key) % kShards];
}

void AnswerCache::Erase(Shard& shard, std::unordered_map<std::string, Entry>::iterator it) {
  shard.bytes -= it->second.cost;
  if (it->second.answer->file) --shard.files;
  shard.order.erase(it->second.order);
  shard.entries.erase(it);
}

std::shared_ptr<const CachedAnswer> AnswerCache::Find(const std::string& key, uint64_t generation) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(key);
  if (it == shard.entries.end() || it->second.generation != generation) return nullptr;
  return it->second.answer;
}

void AnswerCache::Put(const std::string& group, const std::string& key, uint64_t generation,
                      std::shared_ptr<const CachedAnswer> answer) {
  size_t cost = key.size() * 2 + group.size() + 256 + (answer->body ? answer->body->size() : 0);
  if (cost > max_bytes_) return;
  // Retired answers (an open file of a replaced upload, say) are released outside the lock.
  std::shared_ptr<const CachedAnswer> old;
  std::list<std::shared_ptr<const CachedAnswer>> evicted;
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(key);
  if (it != shard.entries.end()) {
    // A slower builder must not put back an answer older than the one stored.
    if (it->second.generation > generation) return;
    old = it->second.answer;
    Erase(shard, it);
  }
  bool file = answer->file != nullptr;
  while (!shard.order.empty() &&
         (shard.bytes + cost > max_bytes_ || (file && shard.files + 1 > max_files_))) {
    auto oldest = shard.entries.find(shard.order.front());
    evicted.push_back(oldest->second.answer);
    Erase(shard, oldest);
  }
  shard.order.push_back(key);
  shard.entries.emplace(
      key, Entry{group, generation, std::move(answer), cost, std::prev(shard.order.end())});
  shard.bytes += cost;
  if (file) ++shard.files;
}

void AnswerCache::DropGroup(const std::string& group) {
  for (Shard& shard : shards_) {
    std::vector<std::shared_ptr<const CachedAnswer>> dropped;  // released outside the lock
    std::lock_guard<std::mutex> lock(shard.mutex);
    for (auto it = shard.entries.begin(); it != shard.entries.end();) {
      auto next = std::next(it);
      if (it->second.group == group) {
        dropped.push_back(it->second.answer);
        Erase(shard, it);
      }
      it = next;
    }
  }
}

}  // namespace zelt::cloudd
