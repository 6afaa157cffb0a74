#include "services/cloudd/store.h"

#include <cstdio>
#include <string>

namespace zelt::cloudd {

AppRecord ToRecord(const AppRow& row) {
  AppRecord a;
  a.id = row.id;
  a.group_name = row.group_name;
  a.app_name = row.app_name;
  a.custom_app_name = row.custom_app_name;
  a.file_name = row.file_name;
  a.file_suffix = row.file_suffix;
  a.file_md5 = row.file_md5;
  a.file_size = row.file_size;
  return a;
}

std::string PortsText(const std::vector<PortPair>& ports) {
  std::string out;
  for (const auto& p : ports) {
    if (!out.empty()) out += ',';
    out += std::to_string(p.server_port) + ':' + std::to_string(p.client_port);
  }
  return out;
}

std::vector<PortPair> ParsePorts(std::string_view text) {
  std::vector<PortPair> ports;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string item(text.substr(pos, comma - pos));
    PortPair p;
    if (std::sscanf(item.c_str(), "%ld:%ld", &p.server_port, &p.client_port) == 2) {
      ports.push_back(p);
    }
    pos = comma + 1;
  }
  return ports;
}

}  // namespace zelt::cloudd
