// Network facts of this machine: adapters with their IPv4 addresses and default gateway
// (getifaddrs and the kernel routing table), host name, name resolution, and one UDP
// request/answer exchange. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

struct AdapterAddress {
  std::string ip;    // dotted IPv4
  std::string mask;  // dotted IPv4
};

struct Adapter {
  std::string name;                       // interface name, e.g. "eth0"
  std::string description;                // driver or kind, e.g. "virtio_net"
  std::vector<AdapterAddress> addresses;  // IPv4 only; one "0.0.0.0" entry when none
  std::string gateway;                    // first IPv4 default gateway, "0.0.0.0" when none
};

// Adapters other than loopback, in interface order.
std::vector<Adapter> ListAdapters();

// The host name ("" on failure), at most 254 bytes.
std::string HostName();

// IPv4 addresses of `host` in resolver order (dotted); empty when it cannot be resolved.
std::vector<std::string> ResolveIPv4(const std::string& host);

enum class UdpExchangeResult { kNotSent, kNoAnswer, kAnswered };

// Sends `request` from a fresh UDP socket to host:port (IPv4 literal or name) and waits up to
// `timeout_ms` for one datagram of at most `max_answer` bytes.
UdpExchangeResult UdpExchange(const std::string& host, std::uint16_t port,
                              const std::string& request, int timeout_ms, std::size_t max_answer,
                              std::string* answer);

}  // namespace zelt::platform
