#include "common/peer_name.h"

namespace zelt::common {
namespace {
constexpr std::wstring_view kPrefix = L"_DEV_";
}  // namespace

std::wstring PeerName(std::wstring_view id, std::wstring_view group) {
  std::wstring name(kPrefix);
  name += id;
  name += L'@';
  name += group;
  return name;
}

bool PeerIdOf(std::wstring_view peer_name, std::wstring* id) {
  if (peer_name.substr(0, kPrefix.size()) != kPrefix) return false;
  size_t at = peer_name.find(L'@');
  if (at == std::wstring_view::npos) return false;
  *id = std::wstring(peer_name.substr(kPrefix.size(), at - kPrefix.size()));
  return true;
}

}  // namespace zelt::common
