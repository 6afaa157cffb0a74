#include "engine/protocol/presence.h"

#include "engine/protocol/frame.h"

namespace zelt::engine {

namespace {
constexpr size_t kRecordHead = 6;  // flag, serial, id length
// Room for the field header inside one frame's payload.
constexpr size_t kMaxPacked = kMaxPayload - 3;
}  // namespace

bool AppendPresenceChange(std::string* packed, const PresenceChange& c) {
  if (c.id.empty() || c.id.size() > kMaxPeerIdSize) return false;
  char head[kRecordHead] = {static_cast<char>(c.online ? 1 : 0), static_cast<char>(c.serial >> 24),
                            static_cast<char>(c.serial >> 16),   static_cast<char>(c.serial >> 8),
                            static_cast<char>(c.serial),         static_cast<char>(c.id.size())};
  packed->append(head, kRecordHead);
  packed->append(c.id);
  return true;
}

bool VisitPresenceList(
    std::string_view p,
    const std::function<void(bool online, uint32_t serial, std::string_view id)>& visit) {
  size_t i = 0;
  while (i < p.size()) {
    if (p.size() - i < kRecordHead) return false;
    auto byte = [&](size_t k) { return static_cast<uint8_t>(p[i + k]); };
    uint8_t flag = byte(0);
    size_t n = byte(5);
    if (flag > 1 || n == 0 || n > kMaxPeerIdSize || p.size() - i - kRecordHead < n) return false;
    uint32_t serial =
        (uint32_t{byte(1)} << 24) | (uint32_t{byte(2)} << 16) | (uint32_t{byte(3)} << 8) | byte(4);
    visit(flag == 1, serial, p.substr(i + kRecordHead, n));
    i += kRecordHead + n;
  }
  return true;
}

bool ParsePresenceList(std::string_view p, std::vector<PresenceChange>* out) {
  return VisitPresenceList(p, [out](bool online, uint32_t serial, std::string_view id) {
    out->push_back({online, serial, std::string(id)});
  });
}

std::string EncodePresenceFrames(const std::vector<PresenceChange>& changes) {
  std::string frames, packed;
  auto flush = [&] {
    if (packed.empty()) return;
    frames += Encode(Message(MsgType::kPresenceList).Set(Field::kPeers, packed));
    packed.clear();
  };
  for (const auto& c : changes) {
    if (packed.size() + kRecordHead + c.id.size() > kMaxPacked) flush();
    AppendPresenceChange(&packed, c);
  }
  flush();
  return frames;
}

}  // namespace zelt::engine
