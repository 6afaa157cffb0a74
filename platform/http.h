// HTTP primitives over libcurl, the stand-in for WinHTTP: one request per call, the request body
// read from and the response body handed to callbacks, so no layer above needs a whole file in
// memory. Stateless apart from libcurl's process-wide set-up; any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelt::platform {

// Failures are reported with the numbers WinHTTP uses, so the layers above keep their meaning.
inline constexpr uint32_t kHttpErrorNotEnoughMemory = 8;
inline constexpr uint32_t kHttpErrorTimeout = 12002;
inline constexpr uint32_t kHttpErrorInternal = 12004;
inline constexpr uint32_t kHttpErrorInvalidUrl = 12005;
inline constexpr uint32_t kHttpErrorUnrecognizedScheme = 12006;
inline constexpr uint32_t kHttpErrorNameNotResolved = 12007;
inline constexpr uint32_t kHttpErrorOperationCancelled = 12017;
inline constexpr uint32_t kHttpErrorCannotConnect = 12029;
inline constexpr uint32_t kHttpErrorConnectionError = 12030;
inline constexpr uint32_t kHttpErrorInvalidServerResponse = 12152;
inline constexpr uint32_t kHttpErrorSecureFailure = 12175;

// Milliseconds; 0 means no limit. Resolving counts against the connect limit as well (libcurl
// has one limit for both). Send and receive limit the time without any progress.
struct HttpTimeouts {
  int resolve_ms = 0;
  int connect_ms = 60000;
  int send_ms = 30000;
  int receive_ms = 30000;
};

// An explicit proxy. An empty address means a direct connection; the environment is never
// consulted by HttpPerform (see GetUserProxyConfig).
struct HttpProxy {
  std::string address;  // "host:port" or "http://host:port"
  std::string bypass;   // comma-separated host names that go direct
  std::string user;
  std::string password;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines without line ends
  // The request body: `body`, or when `body_reader` is set, what it returns piece by piece
  // (0 ends the body). `body_length` is the streamed body's size, -1 when unknown.
  std::string body;
  std::function<size_t(char* buffer, size_t capacity)> body_reader;
  int64_t body_length = -1;
  HttpTimeouts timeouts;
  HttpProxy proxy;
  bool verify_certificate = false;
  std::string user_agent;
};

struct HttpResponse {
  int status_code = 0;        // 0 when no status line arrived
  std::string status_text;    // the status code as the server wrote it, e.g. "200"
  std::string headers;        // raw header block of the final response, CR LF separated
  uint64_t body_bytes = 0;    // bytes handed to the sink
  uint32_t error = 0;         // 0 when the transfer completed
  bool request_sent = false;  // the request left this machine; a failure came while receiving
};

// Receives the response body as it arrives. Returning false stops the transfer; the response
// then carries kHttpErrorOperationCancelled.
using HttpBodySink = std::function<bool(const char* data, size_t size)>;

// Performs one request without following redirects. Returns true when the whole response
// arrived; otherwise `response` says how far it got (status and headers may be set while the
// body is partial).
bool HttpPerform(const HttpRequest& request, HttpResponse* response, const HttpBodySink& sink);

// The user's proxy configuration for `url` (the Linux counterpart of the user's Internet
// settings): https_proxy / HTTPS_PROXY for https, http_proxy for http, then all_proxy /
// ALL_PROXY; no_proxy / NO_PROXY as the bypass list. Empty when none applies or the host is
// bypassed.
HttpProxy GetUserProxyConfig(const std::string& url);

}  // namespace zelt::platform
