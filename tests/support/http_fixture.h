// Scripted servers on 127.0.0.1 for client tests: an HTTP server whose handler returns the raw
// bytes of each answer (so tests can send what a real service never does: cut bodies, odd
// charsets, no Content-Length), and a TCP sink that records what each connection sent (a fake
// proxy). Each serves connections one at a time on its own thread; the destructor stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelt::test {

struct HttpRequestSeen {
  std::string method;
  std::string target;   // as on the request line: "/path?q" or an absolute URL via a proxy
  std::string headers;  // raw header lines after the request line
  std::string body;
  // Value of the first header `name` (case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
};

struct HttpReply {
  std::string bytes;       // written as given, then the connection is closed
  bool hold_open = false;  // keep the connection open (unanswered) until the client leaves
};

// Unsets the proxy variables of the environment, so that clients connect directly whatever the
// machine's environment says.
void ClearProxyEnvironment();

// "HTTP/1.1 <status> X\r\n" + headers + (Content-Length unless `with_length` is false) + body.
HttpReply MakeReply(int status, const std::string& body, const std::string& extra_headers = "",
                    bool with_length = true);

// A listening socket on 127.0.0.1 at a free port and the thread that serves it. Declared last in
// its owner, so the destructor stops and joins the thread before the owner's other members go.
class LoopbackListener {
 public:
  // Runs serve(*this) on the listener's own thread.
  explicit LoopbackListener(std::function<void(LoopbackListener&)> serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // The next connection; -1 once the listener is stopping.
  int Accept();
  // Reads what is available within a bounded wait; false on EOF, error, stop or time-out.
  bool ReadSome(int fd, std::string* into);

 private:
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

class HttpFixture {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;

  explicit HttpFixture(Handler handler);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/") const;
  std::vector<HttpRequestSeen> Requests();
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void Serve(LoopbackListener& listener);

  Handler handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HttpRequestSeen> requests_;  // guarded by mutex_
  LoopbackListener listener_;
};

// Accepts TCP connections and records everything each one sends until it shuts down or closes.
class TcpSink {
 public:
  TcpSink();
  ~TcpSink();
  TcpSink(const TcpSink&) = delete;
  TcpSink& operator=(const TcpSink&) = delete;

  uint16_t port() const { return listener_.port(); }
  std::vector<std::string> Received();
  bool WaitForConnections(size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void Serve(LoopbackListener& listener);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;  // guarded by mutex_
  LoopbackListener listener_;
};

}  // namespace zelt::test
