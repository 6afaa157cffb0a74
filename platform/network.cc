#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace zelt::platform {
namespace {

std::string Dotted(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// First default gateway of every interface, from the kernel routing table.
std::map<std::string, std::string> DefaultGateways() {
  std::map<std::string, std::string> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gw, flags_text;
    if (!(fields >> iface >> dest >> gw >> flags_text)) continue;
    unsigned long flags = std::strtoul(flags_text.c_str(), nullptr, 16);
    if (dest != "00000000" || !(flags & 0x1) || !(flags & 0x2)) continue;  // RTF_UP, RTF_GATEWAY
    // The kernel prints the address as the raw 32-bit word, so its bytes are in memory order.
    auto word = static_cast<uint32_t>(std::strtoul(gw.c_str(), nullptr, 16));
    in_addr a{};
    std::memcpy(&a.s_addr, &word, sizeof word);
    out.emplace(iface, Dotted(a));
  }
  return out;
}

std::string Description(const std::string& iface) {
  char buf[512];
  std::string link = "/sys/class/net/" + iface + "/device/driver";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string target(buf, static_cast<size_t>(n));
    return target.substr(target.rfind('/') + 1);
  }
  return iface;
}

}  // namespace

std::vector<Adapter> ListAdapters() {
  std::vector<Adapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  auto gateways = DefaultGateways();
  auto find = [&](const std::string& name) -> Adapter& {
    for (auto& a : adapters)
      if (a.name == name) return a;
    Adapter a;
    a.name = name;
    a.description = Description(name);
    auto g = gateways.find(name);
    a.gateway = g == gateways.end() ? "0.0.0.0" : g->second;
    adapters.push_back(std::move(a));
    return adapters.back();
  };
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name || (it->ifa_flags & IFF_LOOPBACK)) continue;
    Adapter& a = find(it->ifa_name);
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
      AdapterAddress addr;
      addr.ip = Dotted(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr);
      addr.mask = it->ifa_netmask
                      ? Dotted(reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr)
                      : "0.0.0.0";
      a.addresses.push_back(addr);
    }
  }
  freeifaddrs(list);
  for (auto& a : adapters)
    if (a.addresses.empty()) a.addresses.push_back({"0.0.0.0", "0.0.0.0"});
  return adapters;
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, 255) != 0) return "";
  buf[254] = 0;
  return buf;
}

std::vector<std::string> ResolveIPv4(const std::string& host) {
  std::vector<std::string> out;
  if (host.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* it = res; it; it = it->ai_next) {
    std::string ip = Dotted(reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr);
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeaddrinfo(res);
  return out;
}

UdpExchangeResult UdpExchange(const std::string& host, std::uint16_t port,
                              const std::string& request, int timeout_ms, std::size_t max_answer,
                              std::string* answer) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
    auto ips = ResolveIPv4(host);
    if (ips.empty() || inet_pton(AF_INET, ips.front().c_str(), &to.sin_addr) != 1)
      return UdpExchangeResult::kNotSent;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return UdpExchangeResult::kNotSent;
  ssize_t sent =
      sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (sent < 0 || static_cast<size_t>(sent) != request.size()) {
    close(fd);
    return UdpExchangeResult::kNotSent;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  UdpExchangeResult result = UdpExchangeResult::kNoAnswer;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left < 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    std::string buf(std::max<std::size_t>(max_answer, 1), '\0');
    ssize_t n = recv(fd, buf.data(), max_answer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) continue;  // e.g. ICMP port unreachable reported on the socket: keep waiting
    buf.resize(static_cast<size_t>(n));
    if (answer) *answer = std::move(buf);
    result = UdpExchangeResult::kAnswered;
    break;
  }
  close(fd);
  return result;
}

}  // namespace zelt::platform
