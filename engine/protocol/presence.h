// Presence changes of a group as zelt-tunneld sends them in kPresenceList frames: a packed list
// of records (online flag, 32-bit login serial, id length, id). A change names the final state
// of a peer since the last list, so applying a list twice does no harm. Pure code; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelt::engine {

struct PresenceChange {
  bool online = false;
  uint32_t serial = 0;  // the peer's login; a new one means a new process behind the id
  std::string id;

  bool operator==(const PresenceChange&) const = default;
};

constexpr size_t kMaxPeerIdSize = 127;

// Appends one record; false (nothing appended) for an empty or too long id.
bool AppendPresenceChange(std::string* packed, const PresenceChange& change);
// False on a truncated record, a bad flag or an empty id; *out then holds the records before.
bool ParsePresenceList(std::string_view packed, std::vector<PresenceChange>* out);
// The same without copies: `visit` gets each record in turn (the id points into `packed`).
bool VisitPresenceList(
    std::string_view packed,
    const std::function<void(bool online, uint32_t serial, std::string_view id)>& visit);
// Encoded kPresenceList frames carrying `changes`, as many as the payload limit asks for.
std::string EncodePresenceFrames(const std::vector<PresenceChange>& changes);

}  // namespace zelt::engine
