#include "tests/support/http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/test_env.h"

namespace zelt::test {
namespace {

constexpr int kIoLimitMs = 10000;

// Waits for the listening socket; -1 when woken to stop.
int AcceptOrStop(int listen_fd, int wake_fd) {
  pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return -1;
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
    }
  }
}

// Reads what is available within the limit; false on EOF, error, stop or time-out.
bool ReadSome(int fd, int wake_fd, std::string* into) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (poll(fds, 2, kIoLimitMs) <= 0 || fds[1].revents) return false;
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into->append(buf, static_cast<size_t>(n));
  return true;
}

void WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string FindHeader(const std::string& headers, const std::string& name) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find("\r\n", pos);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(pos, end - pos);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t v = line.find_first_not_of(' ', name.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
    pos = end + 2;
  }
  return "";
}

}  // namespace

std::string HttpRequestSeen::Header(const std::string& name) const {
  return FindHeader(headers, name);
}

void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    SetEnv(name, nullptr);
  }
}

HttpReply MakeReply(int status, const std::string& body, const std::string& extra_headers,
                    bool with_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra_headers;
  if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return {head + body, false};
}

LoopbackListener::LoopbackListener(std::function<void(LoopbackListener&)> serve) {
  listen_fd_ = ListenLoopback(&port_, 16);
  if (pipe(wake_) != 0) {
    close(listen_fd_);
    throw std::runtime_error("pipe");
  }
  thread_ = std::thread([this, serve = std::move(serve)] { serve(*this); });
}

LoopbackListener::~LoopbackListener() {
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

int LoopbackListener::Accept() { return AcceptOrStop(listen_fd_, wake_[0]); }

bool LoopbackListener::ReadSome(int fd, std::string* into) {
  return zelt::test::ReadSome(fd, wake_[0], into);
}

HttpFixture::HttpFixture(Handler handler)
    : handler_(std::move(handler)), listener_([this](LoopbackListener& l) { Serve(l); }) {}

HttpFixture::~HttpFixture() = default;

std::string HttpFixture::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<HttpRequestSeen> HttpFixture::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpFixture::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpFixture::Serve(LoopbackListener& listener) {
  while (true) {
    int fd = listener.Accept();
    if (fd < 0) return;
    std::string data;
    size_t head_end;
    bool ok = true;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos && ok) {
      ok = listener.ReadSome(fd, &data);
    }
    if (!ok) {
      close(fd);
      continue;
    }
    HttpRequestSeen req;
    std::string line = data.substr(0, data.find("\r\n"));
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t headers_start = line.size() + 2;
    req.headers = headers_start < head_end + 2
                      ? data.substr(headers_start, head_end + 2 - headers_start)
                      : std::string();
    size_t length = std::strtoul(FindHeader(req.headers, "Content-Length").c_str(), nullptr, 10);
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length && listener.ReadSome(fd, &req.body)) {
    }
    HttpReply reply = handler_(req);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
    }
    changed_.notify_all();
    WriteAll(fd, reply.bytes);
    if (reply.hold_open) {
      std::string ignored;
      while (listener.ReadSome(fd, &ignored)) {
      }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

TcpSink::TcpSink() : listener_([this](LoopbackListener& l) { Serve(l); }) {}

TcpSink::~TcpSink() = default;

std::vector<std::string> TcpSink::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool TcpSink::WaitForConnections(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void TcpSink::Serve(LoopbackListener& listener) {
  while (true) {
    int fd = listener.Accept();
    if (fd < 0) return;
    std::string data;
    while (listener.ReadSome(fd, &data)) {
    }
    close(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(data);
    }
    changed_.notify_all();
  }
}

}  // namespace zelt::test
