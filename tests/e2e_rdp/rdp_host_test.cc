// The demo's Remote Desktop host: the ini edits that point xrdp's copies at this run's ports and
// logs (xrdp.ini has "port" in several sections and commented examples of it), and the stand-in,
// started as the program, reporting the user of a real connection request.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tools/zelt-demo-rdphost/hosts.h"
#include "tools/zelt-demo-rdphost/ini_text.h"

namespace zelt::test {
namespace {

using zelt::demo::GetIniValue;
using zelt::demo::SetIniValue;

TEST(RdpHostIni, SetsTheKeyOfOneSectionOnly) {
  const std::string xrdp =
      "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=-1\n[Logging]\nLogFile=x.log";
  struct Case {
    const char *section, *key, *value, *expected;
  } cases[] = {
      {"Globals", "port", "tcp://127.0.0.1:5",
       "[Globals]\n; port=3389\nfork=true\nport=tcp://127.0.0.1:5\n\n[Xorg]\nport=-1\n[Logging]\n"
       "LogFile=x.log"},
      {"Xorg", "port", "7",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=7\n[Logging]\nLogFile=x.log"},
      {"Logging", "LogFile", "/tmp/a.log",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=-1\n[Logging]\n"
       "LogFile=/tmp/a.log"},
      {"Xorg", "code", "20",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\ncode=20\nport=-1\n[Logging]\n"
       "LogFile=x.log"},
      {"SessionVariables", "PATH", "/a",
       "[Globals]\n; port=3389\nfork=true\nport=3389\n\n[Xorg]\nport=-1\n[Logging]\n"
       "LogFile=x.log\n[SessionVariables]\nPATH=/a\n"},
  };
  for (const auto& c : cases) {
    const std::string out = SetIniValue(xrdp, c.section, c.key, c.value);
    EXPECT_EQ(out, c.expected) << c.section << "." << c.key;
    EXPECT_EQ(GetIniValue(out, c.section, c.key), c.value);
  }
  EXPECT_EQ(GetIniValue(xrdp, "Globals", "port"), "3389");
  EXPECT_EQ(GetIniValue(xrdp, "Globals", "missing"), "");
}

TEST(RdpHostStandIn, CookieUserIsPrintableAndBounded) {
  using zelt::demo::StandInHost;
  EXPECT_EQ(StandInHost::CookieUser(std::string("\x03\x00\x00\x2a\x25\xe0", 6) +
                                    "Cookie: mstshash=alice\r\n\x01"),
            "alice");
  EXPECT_EQ(StandInHost::CookieUser("no cookie here"), "");
  EXPECT_EQ(StandInHost::CookieUser("Cookie: mstshash=a\x1b[2Jb\r\n"), "a?[2Jb");
  EXPECT_EQ(StandInHost::CookieUser("Cookie: mstshash=" + std::string(100, 'x')).size(), 64u);
}

TEST(RdpHostStandIn, ReportsTheUserOfAConnectionRequest) {
  ChildProcess host;
  ASSERT_TRUE(host.Start(
      {BinDir() + "/zelt-demo-rdphost", "--dir", MakeTempDir("host"), "--mode", "stand-in"}));
  ASSERT_TRUE(host.WaitForOutput("stand-in ready on 127.0.0.1:")) << host.Output();
  const std::string out = host.Output();
  const int port = std::atoi(out.c_str() + out.find("127.0.0.1:") + 10);
  ASSERT_GT(port, 0) << out;

  // An X.224 connection request as an RDP client sends it first, in a TPKT packet.
  const std::string cookie = "Cookie: mstshash=demo_user\r\n";
  const std::string x224 = std::string("\xe0\x00\x00\x00\x00\x00", 6) + cookie;
  std::string request = std::string("\x03\x00", 2);
  const size_t length = 4 + 1 + x224.size();
  request += static_cast<char>(length >> 8);
  request += static_cast<char>(length & 0xff);
  request += static_cast<char>(x224.size());
  request += x224;
  int fd = ConnectLoopback(static_cast<uint16_t>(port));
  ASSERT_GE(fd, 0);
  // Sent in two pieces: the host waits for the whole packet.
  ASSERT_EQ(write(fd, request.data(), 7), 7);
  ASSERT_EQ(write(fd, request.data() + 7, request.size() - 7),
            static_cast<ssize_t>(request.size() - 7));
  char byte;
  EXPECT_EQ(read(fd, &byte, 1), 0);  // closed after the request
  close(fd);
  EXPECT_TRUE(host.WaitForOutput("stand-in: connection request for user demo_user\n"))
      << host.Output();
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_TRUE(host.WaitForOutput("rdp-host: stopped")) << host.Output();
}

}  // namespace
}  // namespace zelt::test
