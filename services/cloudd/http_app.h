// What the HTTP server of zelt-cloudd and its connections share with the application they
// serve: the server's limits, a request as it is read, the response the application fills in,
// and the application's interface (HttpApp). Types only; no unit of its own behind them.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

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

// The whole buffered body (read back when it was spilled).
inline bool HttpRequest::Body(std::string* out) const {
  if (!body_file) {
    *out = body;
    return true;
  }
  return body_file->ReadAll(out);
}

}  // namespace zelt::cloudd
