// Load generator and target for bench/tunnel_bench.sh (plain POSIX, built by the script).
//   tunnel_probe serve PORT                 echo ('E') or sink ('S') server on 127.0.0.1
//   tunnel_probe throughput PORT BYTES      one stream of BYTES to a sink; prints MB/s
//   tunnel_probe pingpong PORT COUNT        1-byte round trips; prints median microseconds
//   tunnel_probe firstbyte PORT COUNT       connect() to first echoed byte; median microseconds
//   tunnel_probe idle PORT COUNT            opens COUNT echo streams, checks each, holds them
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    perror("connect");
    exit(1);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool RecvAll(int fd, char* p, size_t n) {
  while (n) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void Serve(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4096) != 0) {
    perror("bind");
    exit(1);
  }
  std::printf("serving\n");
  std::fflush(stdout);
  while (true) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([c] {
      char mode;
      if (recv(c, &mode, 1, 0) != 1) {
        close(c);
        return;
      }
      std::vector<char> buf(1 << 20);
      uint64_t total = 0;
      while (true) {
        ssize_t r = recv(c, buf.data(), mode == 'E' ? 65536 : buf.size(), 0);
        if (r <= 0) break;
        total += static_cast<uint64_t>(r);
        if (mode == 'E' && !SendAll(c, buf.data(), static_cast<size_t>(r))) break;
      }
      if (mode == 'S') SendAll(c, reinterpret_cast<char*>(&total), sizeof total);
      close(c);
    }).detach();
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  int port = atoi(argv[2]);
  long long n = argc > 3 ? atoll(argv[3]) : 0;
  if (mode == "serve") Serve(port);
  if (mode == "throughput") {
    std::vector<char> buf(1 << 20, 'x');
    auto t0 = Clock::now();
    int fd = Connect(port);
    SendAll(fd, "S", 1);
    long long left = n;
    while (left > 0) {
      size_t k = static_cast<size_t>(std::min<long long>(left, buf.size()));
      if (!SendAll(fd, buf.data(), k)) return 1;
      left -= static_cast<long long>(k);
    }
    shutdown(fd, SHUT_WR);
    uint64_t got = 0;
    if (!RecvAll(fd, reinterpret_cast<char*>(&got), sizeof got) ||
        got != static_cast<uint64_t>(n)) {
      std::fprintf(stderr, "sink received %llu of %lld\n", static_cast<unsigned long long>(got), n);
      return 1;
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%.0f\n", n / s / 1e6);
    return 0;
  }
  if (mode == "pingpong") {
    int fd = Connect(port);
    SendAll(fd, "E", 1);
    std::vector<double> rtt;
    char c = 'p';
    for (long long i = 0; i < n + 100; ++i) {
      auto t0 = Clock::now();
      if (!SendAll(fd, &c, 1) || !RecvAll(fd, &c, 1)) return 1;
      if (i >= 100)
        rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::printf("%.1f\n", Median(rtt));
    return 0;
  }
  if (mode == "firstbyte") {
    std::vector<double> t;
    for (long long i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      int fd = Connect(port);
      char buf[2];
      if (!SendAll(fd, "Ex", 2) || !RecvAll(fd, buf, 1)) return 1;
      t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      close(fd);
    }
    std::printf("%.0f\n", Median(t));
    return 0;
  }
  if (mode == "idle") {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    std::vector<int> fds;
    for (long long i = 0; i < n; ++i) {
      int fd = Connect(port);
      char c;
      if (!SendAll(fd, "Ei", 2) || !RecvAll(fd, &c, 1)) {
        std::fprintf(stderr, "stream %lld failed\n", i);
        return 1;
      }
      fds.push_back(fd);
    }
    std::printf("ready %zu\n", fds.size());
    std::fflush(stdout);
    pause();
    return 0;
  }
  return 2;
}
