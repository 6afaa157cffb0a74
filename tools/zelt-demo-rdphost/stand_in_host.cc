#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "tools/zelt-demo-rdphost/hosts.h"

namespace zelt::demo {
namespace {

constexpr size_t kMaxRequest = 4096;
constexpr long long kClientMs = 10000;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A TPKT packet is complete once its length field (bytes 2 and 3) is covered.
bool Complete(const std::string& data) {
  if (data.size() < 4) return false;
  size_t length = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
  return data.size() >= length;
}

}  // namespace

StandInHost::~StandInHost() {
  for (auto& client : clients_) close(client.fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string StandInHost::CookieUser(const std::string& request) {
  static const std::string kCookie = "Cookie: mstshash=";
  size_t at = request.find(kCookie);
  if (at == std::string::npos) return "";
  at += kCookie.size();
  size_t end = request.find("\r\n", at);
  std::string name = request.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (name.size() > 64) name.resize(64);
  for (char& c : name) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return name;
}

bool StandInHost::Start(const HostOptions& options, std::string* why) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *why = errno == EADDRINUSE ? "port " + std::to_string(options.port) + " is in use"
                               : "cannot listen on 127.0.0.1";
    return false;
  }
  port_ = ntohs(addr.sin_port);
  return true;
}

void StandInHost::Finish(Client* client) {
  if (!Complete(client->data)) {
    std::printf("rdp-host: stand-in: a connection ended before a whole connection request\n");
  } else {
    std::string user = CookieUser(client->data);
    if (user.empty())
      std::printf("rdp-host: stand-in: connection request without a user name\n");
    else
      std::printf("rdp-host: stand-in: connection request for user %s\n", user.c_str());
  }
  std::fflush(stdout);
  // The stand-in speaks no further: closing makes the RDP client give up and exit.
  close(client->fd);
  client->fd = -1;
}

bool StandInHost::Poll(int wait_ms) {
  std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
  for (const auto& client : clients_) fds.push_back({client.fd, POLLIN, 0});
  poll(fds.data(), fds.size(), wait_ms);
  const long long now = NowMs();
  for (size_t i = 1; i < fds.size(); ++i) {
    Client& client = clients_[i - 1];
    if (fds[i].revents) {
      char buf[1024];
      ssize_t n = recv(client.fd, buf, sizeof buf, 0);
      if (n > 0) client.data.append(buf, static_cast<size_t>(n));
      if (n <= 0 || Complete(client.data) || client.data.size() >= kMaxRequest) Finish(&client);
    } else if (now >= client.deadline_ms) {
      Finish(&client);
    }
  }
  std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
  if (fds[0].revents & POLLIN) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 && clients_.size() >= kMaxClients) {
      close(fd);  // a newcomer beyond the limit is refused; those already served go on
    } else if (fd >= 0) {
      clients_.push_back({fd, "", now + kClientMs});
    }
  }
  return true;
}

}  // namespace zelt::demo
