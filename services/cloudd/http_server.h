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

#include "services/cloudd/disk_files.h"
#include "services/cloudd/http_parser.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace zelt::cloudd {

struct ServerConfig {
  std::string spool_dir;  // where bodies that do not stay in memory are written
  HeadLimits head;
  uint64_t max_body = 8 * 1024 * 1024;
  std::chrono::milliseconds header_timeout{10000};  // from the request's first byte
  std::chrono::milliseconds body_timeout{60000};    // from the end of the head
  std::chrono::milliseconds idle_timeout{30000};    // between requests
  std::chrono::milliseconds send_timeout{30000};    // without progress while answering
  size_t max_connections = 1024;
  size_t max_connections_per_address = 64;
  size_t io_threads = 2;
  size_t read_workers = 8;
  size_t write_workers = 2;
  SSL_CTX* tls = nullptr;  // not owned; set: every connection speaks TLS
};

// The content of the multipart part a request was admitted for. The file is written but not
// finished: the application flushes it (TempFile::Finish) on its worker.
struct UploadedPart {
  bool found = false;
  std::string filename;
  std::unique_ptr<TempFile> file;
};

struct HttpRequest {
  RequestHead head;
  std::string path;       // target before "?", raw
  std::string raw_query;  // after "?", raw
  std::string remote_addr;
  std::string local_addr;
  uint16_t local_port = 0;
  // A buffered body: small ones stay in memory, larger ones are spilled to a temporary file.
  std::string body;
  std::unique_ptr<TempFile> body_file;
  UploadedPart part;
  int route = -1;  // the application's own note from Admit
  std::any note;   // and anything else it keeps from Admit for Serve

  const std::string* Header(std::string_view name) const { return head.Find(name); }
  // The whole buffered body (read back when it was spilled).
  bool Body(std::string* out) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // a cached answer, sent instead of body
  std::shared_ptr<const BlobFile> file;            // sent with sendfile instead of body
  bool ranges = false;  // a 200 answer honours a Range header (206 or 416)
};

enum class BodyUse { kIgnore, kBuffer, kMultipart };
enum class Pool { kRead, kWrite };

struct Admission {
  bool answered = false;  // the response is filled in; a body that follows is not read
  BodyUse body = BodyUse::kIgnore;
  std::string part_name;  // the multipart part to keep, for kMultipart
  Pool pool = Pool::kRead;
};

class HttpApp {
 public:
  virtual ~HttpApp() = default;
  // After the head, before any of the body (event thread). May note its route in req.route.
  virtual Admission Admit(HttpRequest& req, HttpResponse* res) = 0;
  // The whole request: true when answered without blocking (event thread).
  virtual bool ServeFast(const HttpRequest& req, HttpResponse* res) = 0;
  // The whole request, on a worker of the admitted pool.
  virtual void Serve(HttpRequest& req, HttpResponse* res) = 0;
  // An error answer in the application's form (any thread).
  virtual void Fail(HttpResponse* res, int status, const std::string& message) = 0;
};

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
  friend class Connection;
  void Accept();
  bool TakeSlot(const std::string& address, int* refusal);
  void ReleaseSlot(const std::string& address);

  HttpApp* const app_;
  const ServerConfig config_;
  RequestLog* const log_;
  std::vector<std::unique_ptr<IoThread>> threads_;
  std::unique_ptr<WorkerPool> read_pool_;
  std::unique_ptr<WorkerPool> write_pool_;
  struct Acceptor;
  std::unique_ptr<Acceptor> acceptor_;
  size_t next_thread_ = 0;  // event thread 0 only

  std::mutex slots_mutex_;
  size_t open_ = 0;                                      // guarded by slots_mutex_
  std::unordered_map<std::string, size_t> per_address_;  // guarded by slots_mutex_
};

}  // namespace zelt::cloudd
