// The name a machine has on the tunnel service: "_DEV_" + id + "@" + group. Every place that
// logs in, connects to a peer or reads a peer's name back uses these two functions. Pure.
#pragma once

#include <string>
#include <string_view>

namespace zelt::common {

std::wstring PeerName(std::wstring_view id, std::wstring_view group);

// The id of a peer name; false when the name has another shape.
bool PeerIdOf(std::wstring_view peer_name, std::wstring* id);

}  // namespace zelt::common
