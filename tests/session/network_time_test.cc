// The session's network time, against a small SNTP server on a loopback UDP port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "common/library_constants.h"
#include "common/settings.h"
#include "session/user.h"
#include "tests/support/recording_window.h"

namespace {

using zelt::test::RecordingWindow;

constexpr std::uint32_t kNtpToUnix = 2208988800u;

// Answers SNTP requests with a fixed transmit time (seconds since 1970), or stays silent.
class FakeSntpServer {
 public:
  FakeSntpServer(std::int64_t unix_time, bool answer) : unix_time_(unix_time), answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    timeval tv{0, 100 * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeSntpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      unsigned char request[128];
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ssize_t n =
          ::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (n < 48) continue;
      ++requests_;
      if (!answer_) continue;
      unsigned char reply[48] = {};
      reply[0] = 0x1C;                           // version 3, server
      reply[1] = 1;                              // stratum
      std::memcpy(reply + 24, request + 40, 8);  // originate = the client's transmit time
      std::uint32_t secs = htonl(static_cast<std::uint32_t>(unix_time_ + kNtpToUnix));
      std::memcpy(reply + 32, &secs, 4);
      std::memcpy(reply + 40, &secs, 4);
      ::sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
  }

  const std::int64_t unix_time_;
  const bool answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

void UseTimeServer(int port) {
  std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
  SetVantorConfig(L"Settings", L"NtpServer", server.c_str());
}

TEST(NetworkTime, WorkerStoresTheTimeAndReportsIt) {
  constexpr std::int64_t kTime = 1767225600;  // 2026-01-01 00:00:00 UTC
  FakeSntpServer server(kTime, true);
  UseTimeServer(server.port());
  RecordingWindow window;
  User user;
  user.GetNtpTimeFromNet(window.hwnd());
  RecordingWindow::Record record;
  ASSERT_TRUE(window.WaitFor(WM_NTP_TIME_READY, &record, std::chrono::seconds(15)));
  EXPECT_EQ(record.wparam, 0u);
  EXPECT_EQ(record.lparam, 0);
  EXPECT_EQ(user.GetNTPTime(), kTime);
}

// Without a usable time the session keeps what it had and the worker reports nothing.
TEST(NetworkTime, NoTimeLeavesTheSessionAlone) {
  struct Case {
    const char* name;
    std::int64_t server_time;
    bool answer;
  } cases[] = {
      {"silent server", 1767225600, false},
      {"time of 0", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSntpServer server(c.server_time, c.answer);
    UseTimeServer(server.port());
    User user;
    user.SetNTPTime(77);
    EXPECT_FALSE(user.api_getNtpTimeFromNet());
    EXPECT_EQ(user.GetNTPTime(), 77);
    EXPECT_GE(server.requests(), 1);
  }
}

TEST(NetworkTime, SynchronousBodyStoresTheTime) {
  constexpr std::int64_t kTime = 1767225600 + 3600;
  FakeSntpServer server(kTime, true);
  UseTimeServer(server.port());
  User user;
  EXPECT_TRUE(user.api_getNtpTimeFromNet());
  EXPECT_EQ(user.GetNTPTime(), kTime);
}

}  // namespace
