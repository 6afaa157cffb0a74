/*
 * Binds a listening TCP socket to a literal IPv4 or IPv6 address and runs the accept loop. Each
 * accepted socket must pass the caps in Admit, then gets its own thread running RunConnection.
 * Reap runs on the loop's thread after every poll round: it joins finished threads and shuts down
 * the duplicated socket of connections still not logged in past their deadline. Entries are held
 * by unique_ptr in a list, so the Entry pointer a connection thread keeps stays valid until Reap
 * has joined that thread.
 */
#include "services/rdphost/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zelt::rdphost {
namespace {

std::string AddressText(const sockaddr_storage& sa) {
  // Stays "?" for a family other than IPv4 or IPv6.
  char text[INET6_ADDRSTRLEN] = "?";
  if (sa.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, text, sizeof text);
  } else if (sa.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, text, sizeof text);
  }
  return text;
}

int PortOf(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(sa).sin_port);
  // Any family other than IPv4 is read as IPv6.
  return ntohs(reinterpret_cast<const sockaddr_in6&>(sa).sin6_port);
}

}  // namespace

Listener::~Listener() {
  Reap(true);
  if (fd_ >= 0) close(fd_);
}

bool Listener::Listen(const std::string& address, std::string* bound, std::string* why) {
  // Splitting at the last colon keeps an IPv6 address's own colons in the host part, so
  // "[::1]:3389" gives "[::1]" and "3389".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return *why = "listen address needs a port", false;
  std::string host = address.substr(0, colon), port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end || port < 0 || port > 65535) return *why = "bad port", false;
  sockaddr_storage sa{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
  // Only literal addresses are taken; a host name fails both inet_pton calls and is reported as a
  // bad listen address.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    return *why = "bad listen address " + host, false;
  }
  fd_ = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd_, 64) != 0) {
    return *why = "cannot listen on " + address + ": " + std::strerror(errno), false;
  }
  socklen_t got = sizeof sa;
  // When the port was 0, getsockname reports the port the kernel chose, so `bound` shows the real
  // one.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &got);
  std::string text = AddressText(sa);
  *bound = (sa.ss_family == AF_INET6 ? "[" + text + "]" : text) + ":" + std::to_string(PortOf(sa));
  return true;
}

void Listener::Admit(int fd, const std::string& address) {
  size_t pending_here = 0;
  for (auto& e : entries_) {
    // Counts only this address's live connections not yet logged in; the overall cap below counts
    // every entry, and finished ones were reaped in this poll round before Admit runs.
    if (!e->done && !e->state.logged_in && e->address == address) ++pending_here;
  }
  if (entries_.size() >= limits_.max_connections) {
    host_->log(address + " refused: " + std::to_string(entries_.size()) + " connections open");
    close(fd);
    return;
  }
  if (pending_here >= limits_.max_pending_per_address) {
    host_->log(address + " refused: too many connections not logged in from this address");
    close(fd);
    return;
  }
  int one = 1;
  // TCP_NODELAY turns off Nagle's algorithm so small writes go out at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto entry = std::make_unique<Entry>();
  // The duplicate lets Reap shut the socket down from the loop's thread, waking a connection
  // blocked on it, while RunConnection owns and closes `fd`; the duplicate is closed only after
  // the thread is joined.
  entry->watch_fd = dup(fd);
  entry->address = address;
  entry->accepted = std::chrono::steady_clock::now();
  Entry* e = entry.get();
  HostContext* host = host_;
  e->thread = std::thread([fd, e, host] {
    RunConnection(fd, e->address, host, &e->state);
    // Set after RunConnection returns, so a Reap that sees it joins a thread that is already
    // finishing.
    e->done = true;
  });
  entries_.push_back(std::move(entry));
}

void Listener::Reap(bool all) {
  auto now = std::chrono::steady_clock::now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = **it;
    bool late = !e.state.logged_in &&
                now - e.accepted > host_->options.login_timeout + std::chrono::seconds(1);
    if (!e.done && (all || late) && e.watch_fd >= 0) {
      if (late && !all) host_->log(e.address + " cut: no login before the deadline");
      // Shutting down the duplicate ends reads and writes on the shared socket, so the connection
      // thread sees its peer gone and returns.
      shutdown(e.watch_fd, SHUT_RDWR);
    }
    // With all set, each live connection was shut down above and is joined here, so Run and the
    // destructor wait for every thread.
    if (e.done || all) {
      if (e.thread.joinable()) e.thread.join();
      if (e.watch_fd >= 0) close(e.watch_fd);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void Listener::Run(const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd_, POLLIN, 0};
    // The 250 ms timeout bounds how long a set stop flag goes unseen and lets the watchdog in Reap
    // run even when no client connects.
    int n = poll(&p, 1, 250);
    Reap(false);
    if (n <= 0) continue;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // SOCK_CLOEXEC keeps the client socket from being inherited across exec by programs started
    // later.
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Admit(fd, AddressText(sa));
  }
  Reap(true);
}

}  // namespace zelt::rdphost
