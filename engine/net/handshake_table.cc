#include "engine/net/handshake_table.h"

#include <algorithm>

namespace zelt::engine {

namespace {
// How long a new connection may take for its first frame before it counts as idle.
constexpr auto kQuietGrace = std::chrono::milliseconds(300);
constexpr size_t kScan = 32;  // candidates looked at for one eviction
}  // namespace

HandshakeTable::HandshakeTable(asio::io_context& io, Limits limits)
    : io_(io), limits_(std::move(limits)), trim_timer_(io) {}

HandshakeTable::~HandshakeTable() {
  for (auto& e : all_) e.timer->cancel();
  trim_timer_.cancel();
}

bool HandshakeTable::Quiet(const Entry& e, Clock::time_point now) const {
  return now - e.added >= kQuietGrace && e.conn->Silent();
}

void HandshakeTable::Evict(EntryIt it, const std::string& reason) {
  auto conn = it->conn;  // Abort runs the close handler, which may look for the entry
  Remove(conn.get());
  conn->Abort(reason);
}

void HandshakeTable::Add(const std::shared_ptr<FrameConn>& conn, const std::string& address) {
  if (index_.count(conn.get()) || conn->closed()) return;
  auto now = Clock::now();
  if (all_.size() >= limits_.total && !all_.empty()) {
    // The table is full: the oldest quiet one goes, else simply the oldest.
    EntryIt victim = all_.begin();
    size_t looked = 0;
    for (auto it = all_.begin(); it != all_.end() && looked < kScan; ++it, ++looked) {
      if (Quiet(*it, now)) {
        victim = it;
        break;
      }
    }
    Evict(victim, "too many connections waiting");
  }
  auto it = all_.insert(all_.end(), Entry{conn, address, now, nullptr, {}});
  auto& list = by_address_[address];
  it->in_address = list.insert(list.end(), it);
  index_[conn.get()] = it;
  it->timer = std::make_unique<asio::steady_timer>(io_, limits_.deadline);
  std::weak_ptr<FrameConn> weak = conn;
  it->timer->async_wait([this, weak](std::error_code ec) {
    if (ec) return;
    auto c = weak.lock();
    if (!c) return;
    auto found = index_.find(c.get());
    if (found == index_.end()) return;
    Evict(found->second, limits_.late_reason);
  });
  if (list.size() > limits_.per_address) {
    over_.insert(address);
    Trim();
  }
}

void HandshakeTable::Trim() {
  auto now = Clock::now();
  for (auto a = over_.begin(); a != over_.end();) {
    auto list = by_address_.find(*a);
    size_t looked = 0;
    // Evicting changes the list: walk from its front again each time.
    while (list != by_address_.end() && list->second.size() > limits_.per_address &&
           looked < std::min(list->second.size(), kScan)) {
      auto candidate = list->second.begin();
      std::advance(candidate, looked);
      if (!Quiet(**candidate, now)) {
        ++looked;
        continue;
      }
      Evict(*candidate, "too many connections from one address waiting");
      list = by_address_.find(*a);
    }
    bool done = list == by_address_.end() || list->second.size() <= limits_.per_address;
    a = done ? over_.erase(a) : std::next(a);
  }
  if (over_.empty() || trim_scheduled_) return;
  trim_scheduled_ = true;
  trim_timer_.expires_after(kQuietGrace);
  trim_timer_.async_wait([this](std::error_code ec) {
    if (ec) return;
    trim_scheduled_ = false;
    Trim();
  });
}

void HandshakeTable::Remove(const FrameConn* conn) {
  auto found = index_.find(conn);
  if (found == index_.end()) return;
  EntryIt it = found->second;
  index_.erase(found);
  it->timer->cancel();
  auto list = by_address_.find(it->address);
  if (list != by_address_.end()) {
    list->second.erase(it->in_address);
    if (list->second.empty()) by_address_.erase(list);
  }
  all_.erase(it);
}

void HandshakeTable::CloseAll() {
  trim_timer_.cancel();
  while (!all_.empty()) {
    auto conn = all_.front().conn;
    Remove(conn.get());
    conn->Close("");
  }
}

}  // namespace zelt::engine
