#include "engine/net/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zelt::engine {

void AbortSocket(asio::ip::tcp::socket& s) {
  std::error_code ec;
  if (!s.is_open()) return;
  s.set_option(asio::socket_base::linger(true, 0), ec);
  s.close(ec);
}

void KeepAlive(asio::ip::tcp::socket& s) {
  std::error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = s.native_handle();
  int idle = 60, interval = 10, count = 6;  // a vanished peer is noticed within two minutes
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void Unpaced(int fd) {
  static const char kCubic[] = "cubic";
  setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kCubic, sizeof kCubic - 1);
}

void NoPacingOnLoopback(asio::ip::tcp::socket& s) {
  std::error_code ec;
  auto peer = s.remote_endpoint(ec);
  if (!ec && peer.address().is_loopback()) Unpaced(s.native_handle());
}

}  // namespace zelt::engine
