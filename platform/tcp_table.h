// The machine's TCP connection table (the stand-in for IP Helper's), read from /proc/net/tcp
// and /proc/net/tcp6: every socket of this network namespace, listeners and TIME-WAIT included.
// Stateless; any thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

// The kernel's state numbers (1 ESTABLISHED ... 6 TIME_WAIT ... 10 LISTEN ... 12 NEW_SYN_RECV).
inline constexpr int kTcpTimeWait = 6;
inline constexpr int kTcpListen = 10;

struct TcpEntry {
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  int state = 0;
  bool ipv6 = false;
};

// Both tables, sorted by local port. False when neither file could be read.
bool ReadTcpTable(std::vector<TcpEntry>* entries);

// The rows of one table's text (the header line and malformed lines are skipped).
std::vector<TcpEntry> ParseTcpTable(const std::string& text, bool ipv6);

}  // namespace zelt::platform
