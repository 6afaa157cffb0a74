// Fixtures for the engine and tunnel-service tests: a real zelt-tunneld on a free loopback
// port with accounts, far nodes as real zelt-node processes, an echo server, raw sockets and
// the engine's events of this process.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/pg_tunnel.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {

// Events of this process's engine.
class EventLog {
 public:
  static EventLog& Get() {
    static EventLog log;
    return log;
  }
  static void OnEvent(int event, const char* text) { Get().Add(event, text ? text : ""); }

  void Add(int event, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(event, text);
    cv_.notify_all();
  }
  // Waits for an event with that number and text, counting from `from`.
  bool WaitFor(int event, const std::string& text, size_t from = 0,
               std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].first == event && events_[i].second == text) return true;
      }
      return false;
    });
  }
  // Waits for an event with that number whose text starts with `prefix`; its text, or empty.
  std::string WaitForPrefix(int event, const std::string& prefix, size_t from = 0,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].first == event && events_[i].second.rfind(prefix, 0) == 0) {
          found = events_[i].second;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<int, std::string>> events_;
};

inline std::string LoginEvent(int code) { return "{\"errcode\":" + std::to_string(code) + "}"; }

inline std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

inline bool SendAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes; false on EOF, error or time-out first.
inline bool RecvExactly(int fd, char* p, size_t n) {
  while (n) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reads until EOF, error or time-out; returns what arrived.
inline std::string ReadToEnd(int fd, size_t limit = 1 << 20) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Pseudo-random bytes, different per seed.
inline std::string TestBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    memcpy(&s[i], &x, std::min<size_t>(8, n - i));
  }
  return s;
}

inline std::string Sha256(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Sends `data` through a connection to the local port and returns the SHA-256 of the echo.
inline std::string EchoDigest(uint16_t port, const std::string& data, size_t* received) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::thread writer([&] {
    SendAll(fd, data.data(), data.size());
    shutdown(fd, SHUT_WR);
  });
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 18);
  *received = 0;
  while (true) {
    ssize_t r = recv(fd, buf.data(), buf.size(), 0);
    if (r <= 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(r));
    *received += static_cast<size_t>(r);
  }
  writer.join();
  close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), len);
}

// A blocking echo server on 127.0.0.1, one thread per connection; half-close echoed.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ListenLoopback(&port_, 512);
    thread_ = std::thread([this] { Loop(); });
  }
  ~EchoServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void Loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      ++accepted_;
      timeval tv{30, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      workers_.emplace_back([c] {
        std::vector<char> buf(1 << 18);
        while (true) {
          ssize_t r = recv(c, buf.data(), buf.size(), 0);
          if (r <= 0) break;
          if (!SendAll(c, buf.data(), static_cast<size_t>(r))) break;
        }
        shutdown(c, SHUT_WR);
        close(c);
      });
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = MakeTempDir("tunneld");
    AddAccount("g", "a", "pass-a-123");
    AddAccount("g", "b", "pass-b-123");
    AddAccount("g2", "c", "pass-c-123");
  }
  void TearDown() override { pgTunnelStop(); }

  static std::string Bin(const std::string& name) { return BinDir() + "/" + name; }

  void AddAccount(const std::string& group, const std::string& user, const std::string& pass,
                  const std::string& role = "user") {
    ChildProcess c;
    ASSERT_TRUE(c.Start({Bin("zelt-tunneld"), "account", "add", "--data", data_, "--group", group,
                         "--user", user, "--role", role},
                        {}, pass + "\n"));
    ASSERT_EQ(c.Wait(), 0) << c.Output();
  }

  // `extra` adds options (limits a test wants small) to the service's command line. The first
  // start lets the service pick its port; a restart takes the same one again, so the nodes'
  // configurations stay right.
  void StartService(const std::vector<std::string>& extra = {}) {
    service_ = std::make_unique<ChildProcess>();
    std::vector<std::string> argv = {Bin("zelt-tunneld"), "--listen", Loopback(service_port_),
                                     "--data", data_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(service_->Start(argv));
    ASSERT_TRUE(service_->WaitForOutput("listening on 127.0.0.1:")) << service_->Output();
    uint16_t bound = ListeningPort(service_->Output());
    ASSERT_NE(bound, 0) << service_->Output();
    if (service_port_ != 0) {
      ASSERT_EQ(bound, service_port_);
    }
    service_port_ = bound;
  }

  // For a fixture that writes a configuration naming the service before the service runs: the
  // service starts once to learn a port and stops; its next start takes that port again.
  void ReserveServicePort() {
    if (service_port_ != 0) return;
    StartService();
    if (service_) service_->Stop();
  }

  // The port of the "listening on 127.0.0.1:PORT" line a service prints once it listens.
  static uint16_t ListeningPort(const std::string& output) {
    const std::string head = "listening on 127.0.0.1:";
    size_t at = output.find(head);
    if (at == std::string::npos) return 0;
    unsigned long port = std::strtoul(output.c_str() + at + head.size(), nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
  }

 public:
  uint16_t service_port() const { return service_port_; }
  ChildProcess* service() { return service_.get(); }

 protected:
  std::string Config(const std::string& id, const std::string& pass,
                     const std::string& base_extra = "", bool client_only = false) {
    return "(AccountPass){\n\t(User){" + id + "}\n\t(Pass){" + pass +
           "}\n\t(Comment){test}\n}\n(Base){\n\t(SvrAddr){" + Loopback(service_port_) + "}\n" +
           base_extra + "}\n(ClientOnly){" + (client_only ? "1" : "0") + "}\n(ForwardSpeed){0}\n";
  }

  // Starts this process's engine with the configuration in the program folder.
  int StartLocal(const std::string& config) {
    const char* dir = getenv("ZELT_PROGRAM_DIR");
    WriteFile(std::string(dir) + "/zeltClientTunnel.cfg", config);
    pgTunnelSetEventFunc(&EventLog::OnEvent);
    char info[PG_TUNNEL_SYSINFO_SIZE] = {};
    pgTunnelSysInfo("zeltClientTunnel.cfg", info, sizeof info);
    return pgTunnelStart("zeltClientTunnel.cfg", info, 0, nullptr);
  }

  void StartLocalLoggedIn(const std::string& config) {
    size_t from = EventLog::Get().Size();
    ASSERT_EQ(StartLocal(config), 0);
    ASSERT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginEvent(0), from));
  }

  // A far node as its own process, logged in when this returns.
  std::unique_ptr<ChildProcess> StartNode(const std::string& config,
                                          const std::vector<std::string>& extra = {},
                                          bool wait_login = true) {
    std::string dir = MakeTempDir("node");
    WriteFile(dir + "/node.cfg", config);
    std::vector<std::string> argv = {Bin("zelt-node"), "--config", dir + "/node.cfg"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto node = std::make_unique<ChildProcess>();
    EXPECT_TRUE(node->Start(argv));
    if (wait_login) {
      EXPECT_TRUE(node->WaitForOutput("event 2 " + LoginEvent(0), std::chrono::seconds(15)))
          << node->Output();
    }
    return node;
  }

  unsigned PeerType(const std::string& peer) {
    PG_TUNNEL_PEER_INFO_S info = {};
    if (pgTunnelPeerInfo(peer.c_str(), &info) != 0) return 0xFFFFFFFFu;
    return info.uType;
  }

  bool WaitForType(const std::string& peer, unsigned type,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return WaitUntil([&] { return PeerType(peer) == type; }, timeout);
  }

  uint16_t service_port_ = 0;  // 0 until the service first listens
  std::string data_;
  std::unique_ptr<ChildProcess> service_;
};

}  // namespace zelt::test
