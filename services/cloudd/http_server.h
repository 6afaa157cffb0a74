// The HTTP/1.1 server of zelt-cloudd on asio: a few event threads, an acceptor that hands each
// connection to one of them after checking the connection limits (per address and overall),
// and two worker pools (reads, writes) so a slow write or a slow client never holds up others.
// What happens on a connection (parsing with http_parser.h, every deadline and limit of a
// request, TLS) is Connection's (connection.h). The application (HttpApp) decides per request
// after its head (answer at once, or how to take the body) and answers on an event thread when
// it can do so without blocking, else on a worker.
//
// HttpServer is created by main and outlives Run(); Stop() may be called from any thread.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/cloudd/connection.h"
#include "services/cloudd/http_app.h"

namespace zelt::cloudd {

class RequestLog;
class WorkerPool;
class Connection;
struct IoThread;

class HttpServer {
 public:
  HttpServer(HttpApp* app, ServerConfig config, RequestLog* log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; port 0 picks a free one. The bound port, or -1 with *error.
  int Listen(const std::string& host, int port, std::string* error);
  // Serves until Stop(); then every connection is closed and the workers have finished.
  void Run();
  void Stop();

 private:
  void Accept();
  bool TakeSlot(const std::string& address, int* refusal);
  void ReleaseSlot(const std::string& address);

  HttpApp* const app_;
  const ServerConfig config_;
  RequestLog* const log_;
  std::vector<std::unique_ptr<IoThread>> threads_;
  std::unique_ptr<WorkerPool> read_pool_;
  std::unique_ptr<WorkerPool> write_pool_;
  ConnectionHost host_;  // what the connections use of this server
  struct Acceptor;
  std::unique_ptr<Acceptor> acceptor_;
  size_t next_thread_ = 0;  // event thread 0 only

  std::mutex slots_mutex_;
  size_t open_ = 0;                                      // guarded by slots_mutex_
  std::unordered_map<std::string, size_t> per_address_;  // guarded by slots_mutex_
};

}  // namespace zelt::cloudd
