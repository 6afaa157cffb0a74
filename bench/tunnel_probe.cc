// Load generator and target for bench/tunnel_bench.sh, on the tests' socket helpers.
//   tunnel_probe serve                          echo ('E') or sink ('S') server on 127.0.0.1;
//                                               prints "serving PORT"
//   tunnel_probe throughput PORT BYTES [N]      N streams (default 1) of BYTES/N each to a sink;
//                                               prints the total MB/s
//   tunnel_probe pingpong PORT COUNT            1-byte round trips; prints median microseconds
//   tunnel_probe firstbyte PORT COUNT           connect() to first echoed byte; median us
//   tunnel_probe idle PORT COUNT                opens COUNT echo streams, checks each, holds them
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/support/tunnel_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelt::test::RecvExactly;
using zelt::test::SendAll;

int Connect(int port) {
  int fd = zelt::test::ConnectLoopback(static_cast<uint16_t>(port));
  if (fd < 0) {
    perror("connect");
    exit(1);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void Serve() {
  uint16_t port = 0;
  int fd = zelt::test::ListenLoopback(&port, 4096);
  std::printf("serving %u\n", port);
  std::fflush(stdout);
  while (true) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    int one = 1;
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

// One stream of `n` bytes to the sink; false unless the sink confirms every byte.
bool SendToSink(int port, long long n) {
  std::vector<char> buf(1 << 20, 'x');
  int fd = Connect(port);
  // The idle limit of the tests' connections does not suit streams that queue behind others.
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  bool ok = SendAll(fd, "S", 1);
  for (long long left = n; ok && left > 0;) {
    size_t k = static_cast<size_t>(std::min<long long>(left, buf.size()));
    ok = SendAll(fd, buf.data(), k);
    left -= static_cast<long long>(k);
  }
  shutdown(fd, SHUT_WR);
  uint64_t got = 0;
  ok = ok && RecvExactly(fd, reinterpret_cast<char*>(&got), sizeof got) &&
       got == static_cast<uint64_t>(n);
  close(fd);
  if (!ok) std::fprintf(stderr, "sink received %llu of %lld\n", (unsigned long long)got, n);
  return ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "serve") Serve();
  if (argc < 4) return 2;
  int port = atoi(argv[2]);
  long long n = atoll(argv[3]);
  if (mode == "throughput") {
    int streams = argc > 4 ? std::max(1, atoi(argv[4])) : 1;
    std::atomic<bool> ok{true};
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < streams; ++i) {
      threads.emplace_back([&] {
        if (!SendToSink(port, n / streams)) ok = false;
      });
    }
    for (auto& t : threads) t.join();
    if (!ok) return 1;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%.0f\n", static_cast<double>(n / streams * streams) / s / 1e6);
    return 0;
  }
  if (mode == "pingpong") {
    int fd = Connect(port);
    SendAll(fd, "E", 1);
    std::vector<double> rtt;
    char c = 'p';
    for (long long i = 0; i < n + 100; ++i) {
      auto t0 = Clock::now();
      if (!SendAll(fd, &c, 1) || !RecvExactly(fd, &c, 1)) return 1;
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
      if (!SendAll(fd, "Ex", 2) || !RecvExactly(fd, buf, 1)) return 1;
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
      if (!SendAll(fd, "Ei", 2) || !RecvExactly(fd, &c, 1)) {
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
