// The address helpers that only the client library carries.
#include <regex>

#include "common/identity.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/network.h"

std::wstring GetLANIP() {
  auto addresses = zelt::platform::ResolveIPv4(zelt::platform::HostName());
  if (addresses.empty()) return L"127.0.0.1";
  return s2ws(addresses.back());
}

std::wstring GetLANIP2(bool log) {
  std::string result = "0.0.0.0";
  for (const auto& adapter : zelt::platform::ListAdapters()) {
    std::wstring entry = L"本机网卡信息：\n\t";
    entry += L"网卡名称: " + s2ws(adapter.name) + L"\n\t";
    entry += L"网卡描述: " + s2ws(adapter.description) + L"\n\t";
    int position = 0;
    for (const auto& address : adapter.addresses) {
      ++position;
      if (address.ip != "0.0.0.0" && address.mask != "0.0.0.0" && adapter.gateway != "0.0.0.0")
        result = address.ip;
      entry += L"IP 地址: " + s2ws(address.ip) + L"\n\t";
      entry += L"子网地址: " + s2ws(address.mask) + L"\n\t";
      entry += L"网关地址: " + s2ws(adapter.gateway) + L"\n\t";
      entry += L"该网卡上的IP数量: " + std::to_wstring(position) + L"\n\t";
    }
    entry += L"\n\n";
    if (log) CreateSoftwareLog(ws2s(entry));
  }
  if (log) CreateSoftwareLog(ws2s(L"本机局域网IP地址：" + s2ws(result) + L"\n\n"));
  return s2ws(result);
}

bool isValidIP(const std::string& ip) {
  // The documented pattern is framed by "(?=(\b|\D))" on both sides. Matched against the whole
  // text both are always true (the text starts and ends with a digit), and libstdc++ evaluates
  // a lookahead at the end of the text wrongly, so they are left out.
  static const std::regex kPattern(
      R"((((\d{1,2})|(1\d{1,2})|(2[0-4]\d)|(25[0-5]))\.){3}((\d{1,2})|(1\d{1,2})|(2[0-4]\d)|(25[0-5])))",
      std::regex::ECMAScript);
  return std::regex_match(ip, kPattern);
}
