#include "engine/protocol/port_policy.h"

namespace zelt::engine {

std::optional<PortPolicy> PortPolicy::Parse(std::string_view text, std::string* error) {
  if (text.size() > kMaxText) {
    *error = "policy longer than " + std::to_string(kMaxText) + " bytes";
    return std::nullopt;
  }
  PortPolicy policy;
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto bad = [&](const char* why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 5) return bad("no PORT WHO");
    unsigned port = 0;
    for (char c : line.substr(0, space)) {
      if (c < '0' || c > '9') return bad("port is not a number");
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return bad("port out of range");
    std::string_view who = line.substr(space + 1);
    for (char c : who) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return bad("control character");
    }
    if (++policy.rules_ > kMaxRules) return bad("too many rules");
    Who& w = policy.ports_[static_cast<uint16_t>(port)];
    if (who == "*") {
      w.anyone = true;
    } else if (who == "role:user" || who == "role:server") {
      w.roles.emplace(who.substr(5));
    } else if (who.rfind("peer:", 0) == 0 && who.size() > 5) {
      w.peers.emplace(who.substr(5));
    } else {
      return bad("WHO is not *, role:user, role:server or peer:ID");
    }
  }
  return policy;
}

bool PortPolicy::Allows(uint16_t port, std::string_view peer, std::string_view role) const {
  auto it = ports_.find(port);
  if (it == ports_.end()) return false;
  const Who& w = it->second;
  return w.anyone || (!role.empty() && w.roles.count(role)) || w.peers.count(peer);
}

}  // namespace zelt::engine
