// The TCP table from /proc: the kernel's text, and our own sockets in it.
#include "platform/tcp_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/test_env.h"

namespace {

using zelt::platform::ParseTcpTable;
using zelt::platform::TcpEntry;

TEST(TcpTable, ParsesBothFamiliesAndSkipsWhatIsNoRow) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
      "   0: 0100007F:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"
      "   1: 0100007F:D431 0100007F:0CEA 06 00000000:00000000 03:00000F2D 00000000     0\n"
      "garbage line\n"
      "   2: 0100007F:ZZZZ 00000000:0000 0A\n";
  std::vector<TcpEntry> rows = ParseTcpTable(v4, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local_port, 3306);
  EXPECT_EQ(rows[0].state, zelt::platform::kTcpListen);
  EXPECT_EQ(rows[1].local_port, 0xD431);
  EXPECT_EQ(rows[1].remote_port, 3306);
  EXPECT_EQ(rows[1].state, zelt::platform::kTcpTimeWait);
  const std::string v6 =
      "  sl  local_address                         remote_address                        st\n"
      "   0: 00000000000000000000000000000000:0D3D 00000000000000000000000000000000:0000 0A\n";
  rows = ParseTcpTable(v6, true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].local_port, 3389);
  EXPECT_TRUE(rows[0].ipv6);
}

TEST(TcpTable, ListsOurListenerSortedByPort) {
  uint16_t port = 0;
  int fd = zelt::test::ListenLoopback(&port);
  std::vector<TcpEntry> rows;
  ASSERT_TRUE(zelt::platform::ReadTcpTable(&rows));
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const TcpEntry& a, const TcpEntry& b) {
    return a.local_port < b.local_port;
  }));
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TcpEntry& e) {
    return e.local_port == port && e.state == zelt::platform::kTcpListen;
  }));
  close(fd);
}

}  // namespace
