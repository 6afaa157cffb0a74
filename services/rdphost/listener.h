// The listening socket of zelt-rdphost and the connections it admits: an overall cap, a cap on
// connections not yet logged in per client address, and a watchdog that cuts connections still
// not logged in at their deadline (a TLS handshake that never ends included). Each admitted
// connection runs on a thread of its own; the accept loop's thread owns the table and reaps the
// threads that ended.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "services/rdphost/connection.h"

namespace zelt::rdphost {

struct ListenerLimits {
  size_t max_connections = 64;
  size_t max_pending_per_address = 8;
};

class Listener {
 public:
  Listener(HostContext* host, ListenerLimits limits) : host_(host), limits_(limits) {}
  ~Listener();
  // "ADDR:PORT" or "[ADDR]:PORT"; port 0 picks one. `bound` is the address as bound.
  bool Listen(const std::string& address, std::string* bound, std::string* why);
  // Accepts until `stop` is set, then cuts every connection and waits for their threads.
  void Run(const std::atomic<bool>& stop);

 private:
  struct Entry {
    int watch_fd = -1;  // a duplicate of the socket, for the watchdog's shutdown
    std::string address;
    std::chrono::steady_clock::time_point accepted;
    ConnectionState state;
    std::atomic<bool> done{false};
    std::thread thread;
  };
  void Admit(int fd, const std::string& address);
  void Reap(bool all);

  HostContext* host_;
  ListenerLimits limits_;
  int fd_ = -1;
  std::list<std::unique_ptr<Entry>> entries_;
};

}  // namespace zelt::rdphost
