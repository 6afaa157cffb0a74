#include "platform/tcp_send.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace zelt::platform {
namespace {

bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  if (timeout_ms <= 0) return connect(fd, addr, len) == 0;
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, addr, len);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, timeout_ms) == 1) {
      int err = 0;
      socklen_t err_len = sizeof(err);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len);
      rc = err == 0 ? 0 : -1;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return rc == 0;
}

}  // namespace

bool TcpSendOnce(const std::string& host, const std::string& port, const std::string& data,
                 int connect_timeout_ms, int send_timeout_ms,
                 const std::function<void(TcpSendStep)>& on_step) {
  auto report = [&](TcpSendStep step) {
    if (on_step) on_step(step);
  };
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    report(TcpSendStep::kResolveFailed);
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> answer(found, freeaddrinfo);

  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      report(TcpSendStep::kSocketFailed);
      return false;
    }
    if (send_timeout_ms > 0) {
      timeval tv{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    if (ConnectWithin(fd, a->ai_addr, a->ai_addrlen, connect_timeout_ms)) break;
    report(TcpSendStep::kConnectFailed);
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    report(TcpSendStep::kNoAddressLeft);
    return false;
  }

  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      report(TcpSendStep::kSendFailed);
      close(fd);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  report(TcpSendStep::kSent);
  bool shut = shutdown(fd, SHUT_WR) == 0;
  close(fd);
  if (!shut) report(TcpSendStep::kShutdownFailed);
  return shut;
}

}  // namespace zelt::platform
