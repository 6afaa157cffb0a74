// A one-socket UDP server on 127.0.0.1 for network-time tests: answers every datagram with
// `reply(request)`, or stays silent when `reply` returns nothing. Owns its thread; stops and
// joins it in the destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zelt::test {

class UdpResponder {
 public:
  using Reply = std::function<std::optional<std::string>(const std::string&)>;

  explicit UdpResponder(Reply reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("udp responder");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }
  std::string last_request() const { return last_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[1500];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      last_ = std::string(buf, static_cast<size_t>(n));
      ++requests_;
      if (auto answer = reply_(last_))
        sendto(fd_, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Reply reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::string last_;  // written by the responder thread before requests_ is incremented
  std::thread thread_;
};

// A 48-byte SNTP answer whose transmit time is `ntp_seconds` (seconds since 1900).
inline std::string SntpAnswer(std::uint32_t ntp_seconds) {
  std::string a(48, '\0');
  a[0] = 0x1C;  // version 3, mode 4 (server)
  for (int i = 0; i < 4; ++i) a[40 + i] = static_cast<char>(ntp_seconds >> (24 - 8 * i));
  return a;
}

}  // namespace zelt::test
