#include "services/tunneld/presence_book.h"

namespace zelt::tunneld {

std::vector<engine::PresenceChange> PresenceBook::Changes(
    const std::map<std::string, uint32_t>& m) {
  std::vector<engine::PresenceChange> out;
  out.reserve(m.size());
  for (const auto& [id, serial] : m) out.push_back({serial != 0, serial, id});
  return out;
}

void PresenceBook::Online(const std::string& group, const std::string& id, uint32_t serial) {
  Group& g = groups_[group];
  if (g.changed.empty()) dirty_.push_back(group);
  g.changed[id] = serial;
}

void PresenceBook::Offline(const std::string& group, const std::string& id) {
  auto it = groups_.find(group);
  if (it == groups_.end()) return;
  Group& g = it->second;
  if (g.changed.empty()) dirty_.push_back(group);
  g.changed[id] = 0;
}

std::vector<PresenceBook::Bytes> PresenceBook::ForNewcomer(const std::string& group) {
  std::vector<Bytes> out;
  auto it = groups_.find(group);
  if (it == groups_.end()) return out;
  Group& g = it->second;
  if (!g.announced.empty()) {
    if (!g.snapshot) {
      g.snapshot =
          std::make_shared<const std::string>(engine::EncodePresenceFrames(Changes(g.announced)));
    }
    out.push_back(g.snapshot);
  }
  if (!g.changed.empty()) {
    out.push_back(
        std::make_shared<const std::string>(engine::EncodePresenceFrames(Changes(g.changed))));
  }
  return out;
}

void PresenceBook::Flush(
    const std::function<void(const std::string& group, const Bytes& frames)>& send) {
  auto dirty = std::move(dirty_);
  dirty_.clear();
  for (const auto& name : dirty) {
    auto it = groups_.find(name);
    if (it == groups_.end() || it->second.changed.empty()) continue;
    Group& g = it->second;
    auto frames =
        std::make_shared<const std::string>(engine::EncodePresenceFrames(Changes(g.changed)));
    for (const auto& [id, serial] : g.changed) {
      if (serial) {
        g.announced[id] = serial;
      } else {
        g.announced.erase(id);
      }
    }
    g.changed.clear();
    g.snapshot.reset();
    send(name, frames);
    if (g.announced.empty()) groups_.erase(it);
  }
}

}  // namespace zelt::tunneld
