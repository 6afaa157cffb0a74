#include "platform/tcp_table.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelt::platform {

namespace {

// "0100007F:0CEA" -> 0x0CEA. The port is printed in host order, already converted.
bool PortOf(const std::string& address, std::uint16_t* port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 >= address.size()) return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(address.c_str() + colon + 1, &end, 16);
  if (*end != '\0' || value > 0xFFFF) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool ReadText(const char* path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

}  // namespace

std::vector<TcpEntry> ParseTcpTable(const std::string& text, bool ipv6) {
  std::vector<TcpEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // "  sl  local_address rem_address   st ..." and then "   0: 0100007F:0CEA 00000000:0000 0A
    // ..."
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    if (slot.empty() || slot.back() != ':') continue;
    TcpEntry entry;
    entry.ipv6 = ipv6;
    char* end = nullptr;
    unsigned long st = std::strtoul(state.c_str(), &end, 16);
    if (*end != '\0' || !PortOf(local, &entry.local_port) || !PortOf(remote, &entry.remote_port))
      continue;
    entry.state = static_cast<int>(st);
    entries.push_back(entry);
  }
  return entries;
}

bool ReadTcpTable(std::vector<TcpEntry>* entries) {
  entries->clear();
  bool any = false;
  for (const auto& [path, ipv6] : {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
    std::string text;
    if (!ReadText(path, &text)) continue;
    any = true;
    std::vector<TcpEntry> part = ParseTcpTable(text, ipv6);
    entries->insert(entries->end(), part.begin(), part.end());
  }
  std::stable_sort(entries->begin(), entries->end(), [](const TcpEntry& a, const TcpEntry& b) {
    return a.local_port < b.local_port;
  });
  return any;
}

}  // namespace zelt::platform
