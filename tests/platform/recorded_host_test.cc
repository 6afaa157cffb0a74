// The recorded Remote Desktop host of a fresh machine: Windows' defaults added where missing,
// never over what is there, and the stand-in host that reports who connected.
#include "platform/recorded_host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace {

using zelt::test::BinDir;
using zelt::test::ChildProcess;

constexpr const wchar_t* kRdpTcp =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";

DWORD ReadDword(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFF;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG err = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return err == ERROR_SUCCESS ? value : 0xFFFF;
}

void WriteDword(const wchar_t* path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RecordedHost, DefaultsFillWhatIsMissingAndKeepWhatIsThere) {
  WriteDword(kRdpTcp, L"PortNumber", 3390);
  ASSERT_TRUE(zelt::platform::EnsureRecordedHostDefaults(L"/bin/true"));
  EXPECT_EQ(ReadDword(kRdpTcp, L"PortNumber"), 3390u);
  EXPECT_EQ(ReadDword(kRdpTcp, L"SecurityLayer"), 2u);
  EXPECT_EQ(
      ReadDword(L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server", L"fDenyTSConnections"), 1u);
  EXPECT_EQ(ReadDword(L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp",
                      L"PortNumber"),
            3389u);
  // A second run over a host that has been changed since leaves it alone.
  WriteDword(L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server", L"fDenyTSConnections", 0);
  ASSERT_TRUE(zelt::platform::EnsureRecordedHostDefaults(L"/bin/true"));
  EXPECT_EQ(
      ReadDword(L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server", L"fDenyTSConnections"), 0u);
}

// An X.224 connection request as FreeRDP sends it, cookie included.
std::string ConnectionRequest(const std::string& user) {
  std::string body =
      std::string("\xE0\x00\x00\x00\x00\x00", 6) + "Cookie: mstshash=" + user + "\r\n";
  std::string tpdu = std::string(1, static_cast<char>(body.size())) + body;
  size_t total = 4 + tpdu.size();
  return std::string("\x03\x00", 2) + static_cast<char>(total >> 8) +
         static_cast<char>(total & 0xFF) + tpdu;
}

TEST(RecordedHost, StandInReportsTheUserOfEachConnection) {
  const uint16_t port = zelt::test::FreeLoopbackPort();
  WriteDword(kRdpTcp, L"PortNumber", port);
  ChildProcess host;
  ASSERT_TRUE(host.Start({BinDir() + "/zelt-rdp-standin"}));
  ASSERT_TRUE(host.WaitForOutput("listening on 127.0.0.1:" + std::to_string(port)))
      << host.Output();
  struct Case {
    std::string bytes;
    std::string line;
  };
  for (const Case& c : {Case{ConnectionRequest("alice"), "connection from alice"},
                        Case{ConnectionRequest("bo\x01"
                                               "b"),
                             "connection from bo?b"},
                        Case{"GET / HTTP/1.1\r\n\r\n", "connection without a Remote Desktop"}}) {
    int fd = zelt::test::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    EXPECT_TRUE(host.WaitForOutput(c.line)) << host.Output();
    close(fd);
  }
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
