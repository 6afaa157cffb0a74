// One client connection of the HTTP server of zelt-cloudd: the state machine of its requests
// (head, body, handling, sending, lingering after an answer that closes), every deadline and
// size limit of those phases, and its transport (TCP with sendfile, or TLS). HttpServer's
// acceptor starts each one on an event thread, which alone drives it afterwards (and one
// worker while the application answers, when nothing else touches the request or the
// response); every pending operation holds it alive.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>

namespace zelt::cloudd {

class Connection;
class HttpApp;
class RequestLog;
class WorkerPool;
struct ServerConfig;

// What a connection uses of the server that accepted it; the server outlives its connections.
struct ConnectionHost {
  HttpApp* app = nullptr;
  const ServerConfig* config = nullptr;
  RequestLog* log = nullptr;
  WorkerPool* read_pool = nullptr;
  WorkerPool* write_pool = nullptr;
  std::function<void(const std::string& address)> release_slot;  // any event thread
};

// An event thread of the server and the connections it drives.
struct IoThread {
  asio::io_context io{1};
  asio::steady_timer sweep{io};
  std::unordered_set<Connection*> conns;  // this thread only
  std::thread thread;
};

// Starts serving an accepted socket whose slot the server has taken (on `thread`).
void StartConnection(ConnectionHost* host, IoThread* thread, asio::ip::tcp::socket socket,
                     std::string remote);

// Acts on every connection of `thread` whose deadline has passed (on `thread`).
void SweepDeadlines(IoThread* thread, std::chrono::steady_clock::time_point now);

const char* ReasonPhrase(int status);

// One line of the request log.
std::string LogLine(const std::string& remote, const std::string& method, const std::string& target,
                    int status, uint64_t bytes);

}  // namespace zelt::cloudd
