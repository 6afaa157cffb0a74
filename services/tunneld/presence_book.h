// What each group's nodes have been told about who is online. Changes are collected and sent
// as one list per group at each flush (the service flushes a few times a second), encoded once
// and shared by every member's connection; a node that logs in gets the state of the last flush
// (encoded once per flush) plus the changes since. So presence traffic grows with the number of
// changes, not with their product with the group size, and one write carries many of them.
// Pure bookkeeping (no sockets); the service's io thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/protocol/presence.h"

namespace zelt::tunneld {

class PresenceBook {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  // A login of `id` with a new serial (it replaces an older login of the same id).
  void Online(const std::string& group, const std::string& id, uint32_t serial);
  void Offline(const std::string& group, const std::string& id);

  // Encoded frames for a node of `group` that just logged in: the group as of the last flush
  // and the changes since, which the next flush repeats (harmless: a change is a final state).
  std::vector<Bytes> ForNewcomer(const std::string& group);

  // Hands each group with changes its encoded list and takes the changes as announced.
  void Flush(const std::function<void(const std::string& group, const Bytes& frames)>& send);
  bool HasChanges() const { return !dirty_.empty(); }

 private:
  struct Group {
    std::map<std::string, uint32_t> announced;  // as of the last flush: id -> serial
    std::map<std::string, uint32_t> changed;    // since then: id -> serial, 0 for offline
    Bytes snapshot;                             // `announced` encoded; null until asked for
  };
  static std::vector<engine::PresenceChange> Changes(const std::map<std::string, uint32_t>& m);

  std::unordered_map<std::string, Group> groups_;
  std::vector<std::string> dirty_;  // groups with changes, each once
};

}  // namespace zelt::tunneld
