// Which peer may open an inbound stream to which port of this node. The host program sets it
// as text, one rule per line: "PORT WHO", WHO being "*" (every node of the group),
// "role:user" or "role:server" (a node logged in with an account of that role), or
// "peer:" + a peer ID ("_DEV_alice@team"). A stream opens when a rule of its target port
// matches the opening peer; the peer ID and role are the ones the tunnel service proved at
// that peer's login, never what the peer says of itself. Peer names hold no control
// characters, so a line ends a name. Pure; immutable once parsed, so any thread may ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelt::engine {

class PortPolicy {
 public:
  static constexpr size_t kMaxText = 8 << 20;
  static constexpr size_t kMaxRules = 200000;

  // The policy of `text`, or nothing with *error naming the first bad line.
  static std::optional<PortPolicy> Parse(std::string_view text, std::string* error);

  bool Allows(uint16_t port, std::string_view peer, std::string_view role) const;
  size_t rules() const { return rules_; }

 private:
  struct Who {
    bool anyone = false;
    std::set<std::string, std::less<>> roles, peers;
  };
  std::map<uint16_t, Who> ports_;
  size_t rules_ = 0;
};

}  // namespace zelt::engine
