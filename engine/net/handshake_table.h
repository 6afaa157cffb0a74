// Connections that have not finished their handshake (a login, a ticket, a probe), oldest first
// and per client address, each with a deadline. Room is made by resetting connections that have
// not said a word for a moment, oldest first, never by refusing a new one, so a flood of idle
// connections cannot keep a real client out. A real node writes its first frame as soon as it
// is connected, so connections that have spoken, or that are younger than that moment (a burst
// of stream set-ups from one node), are spared by the limit per address, which is enforced a
// moment later instead; the limit on all and the deadline bound them regardless. Used by
// zelt-tunneld and by a node's direct port; io thread only.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/net/frame_conn.h"

namespace zelt::engine {

class HandshakeTable {
 public:
  struct Limits {
    size_t total = 1024;
    size_t per_address = 64;
    std::chrono::milliseconds deadline{5000};
    std::string late_reason = "handshake timed out";
  };

  HandshakeTable(asio::io_context& io, Limits limits);
  ~HandshakeTable();

  // Takes a started connection from `address`; evicts (Abort) the oldest quiet ones beyond the
  // limits and resets this one (Abort) when its deadline passes first.
  void Add(const std::shared_ptr<FrameConn>& conn, const std::string& address);
  // The handshake is over (done or failed): forgets the connection. Unknown ones are ignored.
  void Remove(const FrameConn* conn);
  // Closes every connection still in the table.
  void CloseAll();
  size_t size() const { return all_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<FrameConn> conn;
    std::string address;
    Clock::time_point added;
    std::unique_ptr<asio::steady_timer> timer;
    std::list<std::list<Entry>::iterator>::iterator in_address;
  };
  using EntryIt = std::list<Entry>::iterator;

  bool Quiet(const Entry& e, Clock::time_point now) const;
  void Evict(EntryIt it, const std::string& reason);
  // Brings the addresses over their limit back to it, as far as their quiet connections go.
  void Trim();

  asio::io_context& io_;
  const Limits limits_;
  std::list<Entry> all_;  // oldest first
  std::unordered_map<const FrameConn*, EntryIt> index_;
  std::unordered_map<std::string, std::list<EntryIt>> by_address_;  // oldest first
  std::set<std::string> over_;                                      // addresses over the limit
  asio::steady_timer trim_timer_;
  bool trim_scheduled_ = false;
};

}  // namespace zelt::engine
