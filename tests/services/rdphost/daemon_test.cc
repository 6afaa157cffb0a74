// The daemon as a process: its command line, its TLS identity, and clients that never log in
// (garbage, truncated or oversized packets, silence, a crowd from one address) - the host cuts
// them and keeps serving.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/services/rdphost/host_fixture.h"
#include "tests/support/fresh_places.h"

namespace zelt::test {
namespace {

// Waits until the host closes `fd` (end of stream or a reset); false after `timeout`.
bool ClosedByPeer(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  // Polls in 100 ms slices so the deadline is checked between waits.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // recv returns 0 at end of stream and a negative value on a reset; both count as a close. Data
    // that arrives is discarded and the wait goes on.
    if (n <= 0) return true;
  }
  return false;
}

bool StillOpen(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero-timeout poll returns 0 only when nothing is readable. A pending end of stream or reset
  // makes the socket readable, so either one reads as not open.
  return poll(&p, 1, 0) == 0;
}

TEST(RdpHostDaemon, AnswersItsCommandLine) {
  const std::string host = BinDir() + "/zelt-rdphost";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  } cases[] = {
      {{"--help"}, 0, "usage: zelt-rdphost"},
      {{"--version"}, 0, "zelt-rdphost "},
      {{}, 2, "usage:"},                                       // no data folder
      {{"--data", "/tmp/x", "--codec", "jpeg"}, 2, "usage:"},  // no such codec
      {{"--data", "/tmp/x", "--max-connections", "0"}, 2, "usage:"},
      {{"--data", "/tmp/x", "--runtime", "relative"}, 2, "usage:"},
      {{"--data", "/tmp/x", "--pam-service", "../x"}, 2, "usage:"},
      {{"--data", "/tmp/x", "--bogus"}, 2, "unknown argument --bogus"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {host};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess p;
    ASSERT_TRUE(p.Start(argv));
    // The exit is collected first, and the output is then awaited separately.
    int status = p.Wait();
    // The output may still be on its way to the reader when the exit is seen.
    EXPECT_TRUE(p.WaitForOutput(c.says)) << c.args.size() << " arguments: " << p.Output();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << p.Output();
  }
}

class RdpHostDaemonTest : public FreshPlaces {};

TEST_F(RdpHostDaemonTest, MakesItsTlsIdentityOnceAndKeepsTheKeyPrivate) {
  std::string data = MakeTempDir("identity");
  std::string first_cert;
  for (int run = 0; run < 2; ++run) {
    RdpHost host;
    ASSERT_TRUE(host.Start({}, {}, data)) << host.process().Output();
    struct stat key, cert;
    ASSERT_EQ(stat((data + "/tls.key").c_str(), &key), 0);
    ASSERT_EQ(stat((data + "/tls.crt").c_str(), &cert), 0);
    // The key is readable only by its owner, and the certificate is not writable by group or
    // others.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_EQ(cert.st_mode & 0022, 0u);
    std::string cert_text = ReadFile(data + "/tls.crt");
    EXPECT_NE(cert_text.find("BEGIN CERTIFICATE"), std::string::npos);
    if (run == 0) first_cert = cert_text;
    // The second run must reuse the files from the first rather than make new ones.
    EXPECT_EQ(cert_text, first_cert) << "a restart must keep the certificate clients pinned";
    EXPECT_EQ(host.process().Stop(), 0);
  }
}

TEST_F(RdpHostDaemonTest, HostileClientsAreCutAndTheHostKeepsServing) {
  RdpHost host;
  // The 1500 ms login timeout makes even the silent client close well within ClosedByPeer's 15
  // seconds.
  ASSERT_TRUE(host.Start({"--login-timeout-ms", "1500"})) << host.process().Output();
  // A connection request as clients open with (TPKT, X.224 CR asking for TLS).
  const std::string request(
      "\x03\x00\x00\x13\x0e\xe0\x00\x00\x00\x00\x00\x01\x00\x08\x00\x01\x00\x00\x00", 19);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(4096, '\xA5')},
      {"a packet claiming 64 KB that never comes", std::string("\x03\x00\xff\xff\x02\xf0\x80", 7)},
      {"a zero-length packet", std::string("\x03\x00\x00\x00", 4)},
      {"a truncated header", std::string("\x03\x00", 2)},
      {"a fast-path packet out of order", std::string("\x04\x80\x10", 3) + std::string(16, '\0')},
      {"a connection request and then no TLS", request + std::string(512, 'Z')},
      {"silence", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = ConnectLoopback(host.port());
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a send to an already-closed host into an error return instead of a
    // SIGPIPE that would end the test.
    if (!c.bytes.empty()) send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByPeer(fd));
    close(fd);
    // After each hostile client the daemon must still be running.
    ASSERT_TRUE(host.process().Running()) << host.process().Output();
  }
  // After all the hostile cases, a real connection request still gets an answer.
  int fd = ConnectLoopback(host.port());
  ASSERT_GE(fd, 0);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char answer[64];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_GT(recv(fd, answer, sizeof answer, 0), 0) << "a real client is still answered";
  close(fd);
}

TEST_F(RdpHostDaemonTest, CapsConnectionsThatHaveNotLoggedInPerAddress) {
  RdpHost host;
  // The 30 s login timeout keeps the first two connections from being cut for slowness, so any
  // close seen here comes from the per-address cap.
  ASSERT_TRUE(host.Start({"--max-pending-per-address", "2", "--login-timeout-ms", "30000"}))
      << host.process().Output();
  int a = ConnectLoopback(host.port()), b = ConnectLoopback(host.port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Waits until both connections have been taken as pending with no refusal yet, so the next
  // connection is surely the third.
  ASSERT_TRUE(WaitUntil([&] {
    return host.process().Output().find("refused") == std::string::npos && StillOpen(a) &&
           StillOpen(b);
  }));
  int c = ConnectLoopback(host.port());
  ASSERT_GE(c, 0);
  // The third connection from the same address is cut, and the host logs why.
  EXPECT_TRUE(ClosedByPeer(c));
  EXPECT_TRUE(host.process().WaitForOutput("too many connections not logged in"));
  EXPECT_TRUE(StillOpen(a));
  EXPECT_TRUE(StillOpen(b));
  for (int fd : {a, b, c}) close(fd);
}

}  // namespace
}  // namespace zelt::test
