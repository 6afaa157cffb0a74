#include "platform/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace zelt::platform {
namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  const HttpBodySink* sink = nullptr;
  // Request body source.
  size_t body_offset = 0;
  bool body_done = false;
  // Progress watch for the send and receive limits.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_up = -1;
  curl_off_t last_down = -1;
  bool timed_out = false;
  bool sink_stopped = false;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t capacity = size * count;
  size_t n = 0;
  if (t->request->body_reader) {
    n = t->request->body_reader(buffer, capacity);
  } else {
    const std::string& body = t->request->body;
    n = std::min(capacity, body.size() - t->body_offset);
    std::memcpy(buffer, body.data() + t->body_offset, n);
    t->body_offset += n;
  }
  if (n == 0) t->body_done = true;
  t->last_activity = Clock::now();
  return n;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  if (n == 0) return 0;
  if (*t->sink && !(*t->sink)(data, n)) {
    t->sink_stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response->body_bytes += n;
  return n;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  t->response->request_sent = true;
  std::string line(data, n);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response begins (after "100 Continue" or an interim answer): keep only the last.
    t->response->headers.clear();
    t->response->status_text.clear();
    size_t space = line.find(' ');
    if (space != std::string::npos) {
      size_t end = line.find_first_not_of("0123456789", space + 1);
      t->response->status_text = line.substr(space + 1, end - space - 1);
      t->response->status_code = std::atoi(t->response->status_text.c_str());
    }
  }
  t->response->headers += line;
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  // Connection set-up is governed by libcurl's connect limit; the watch starts once connected.
  curl_off_t connected_at = 0;
  curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connected_at);
  if (connected_at == 0) {
    t->last_activity = now;
    return 0;
  }
  if (up_now != t->last_up || down_now != t->last_down) {
    t->last_up = up_now;
    t->last_down = down_now;
    t->last_activity = now;
    return 0;
  }
  const HttpTimeouts& limits = t->request->timeouts;
  bool sending = !t->response->request_sent && !t->body_done &&
                 (!t->request->body.empty() || t->request->body_reader);
  int limit = sending ? limits.send_ms : limits.receive_ms;
  if (limit > 0 && now - t->last_activity > std::chrono::milliseconds(limit)) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

uint32_t MapError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kHttpErrorUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
      return kHttpErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHttpErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kHttpErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpErrorTimeout;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return kHttpErrorInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return kHttpErrorSecureFailure;
    case CURLE_OUT_OF_MEMORY:
      return kHttpErrorNotEnoughMemory;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PROXY:
      return kHttpErrorConnectionError;
    default:
      return kHttpErrorInternal;
  }
}

bool HasHeader(const std::vector<std::string>& headers, const char* name) {
  size_t len = std::strlen(name);
  for (const std::string& h : headers) {
    if (h.size() >= len && strncasecmp(h.c_str(), name, len) == 0 &&
        (h.size() == len || h[len] == ':')) {
      return true;
    }
  }
  return false;
}

std::string UrlScheme(const std::string& url) {
  size_t pos = url.find("://");
  if (pos == std::string::npos) return "http";
  std::string scheme = url.substr(0, pos);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  return scheme;
}

std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return authority.substr(1, close == std::string::npos ? close : close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

const char* Env(const char* lower, const char* upper) {
  const char* v = lower ? std::getenv(lower) : nullptr;
  if ((!v || !*v) && upper) v = std::getenv(upper);
  return (v && *v) ? v : nullptr;
}

bool Bypassed(const std::string& host, const std::string& list) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? comma : comma - pos);
    pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item.empty()) continue;
    if (item == "*") return true;
    if (item[0] == '.') item.erase(0, 1);
    if (strcasecmp(host.c_str(), item.c_str()) == 0) return true;
    if (host.size() > item.size() && host[host.size() - item.size() - 1] == '.' &&
        strcasecmp(host.c_str() + host.size() - item.size(), item.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HttpPerform(const HttpRequest& request, HttpResponse* response, const HttpBodySink& sink) {
  GlobalInit();
  *response = HttpResponse();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    response->error = kHttpErrorInternal;
    return false;
  }
  CURL* h = curl.get();
  Transfer t;
  t.curl = h;
  t.request = &request;
  t.response = response;
  t.sink = &sink;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  }

  const HttpTimeouts& limits = request.timeouts;
  long connect_ms = limits.connect_ms;
  if (connect_ms > 0 && limits.resolve_ms > 0) connect_ms += limits.resolve_ms;
  // libcurl reads 0 as its own default of 300 s; a huge value stands for "no limit".
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms > 0 ? connect_ms : 0x7fffffffL);

  bool verify = request.verify_certificate;
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);

  // An empty proxy keeps libcurl from reading the environment on its own.
  curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.address.c_str());
  if (!request.proxy.address.empty()) {
    if (!request.proxy.bypass.empty()) {
      curl_easy_setopt(h, CURLOPT_NOPROXY, request.proxy.bypass.c_str());
    }
    if (!request.proxy.user.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxy.user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxy.password.c_str());
    }
  }

  std::string method = request.method;
  std::transform(method.begin(), method.end(), method.begin(), ::toupper);
  bool has_body = request.body_reader || !request.body.empty();
  curl_off_t body_length =
      request.body_reader ? request.body_length : static_cast<curl_off_t>(request.body.size());
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, body_length);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, body_length);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (has_body || method == "POST" || method == "PUT") {
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
  }

  // Send the caller's headers as given; drop the ones libcurl would add on its own.
  curl_slist* list = nullptr;
  for (const std::string& line : request.headers) {
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
  }
  if (!HasHeader(request.headers, "Expect")) list = curl_slist_append(list, "Expect:");
  if (!HasHeader(request.headers, "Accept")) list = curl_slist_append(list, "Accept:");
  if (!HasHeader(request.headers, "Content-Type")) {
    list = curl_slist_append(list, "Content-Type:");
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (t.timed_out) {
      response->error = kHttpErrorTimeout;
    } else if (t.sink_stopped) {
      response->error = kHttpErrorOperationCancelled;
    } else {
      response->error = MapError(rc);
    }
    if (!response->request_sent) {
      curl_off_t sent = 0;
      long request_size = 0;
      curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
      curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_size);
      response->request_sent = request_size > 0 && (!has_body || sent >= body_length) &&
                               rc != CURLE_SEND_ERROR && rc != CURLE_READ_ERROR;
    }
    return false;
  }
  response->request_sent = true;
  return true;
}

HttpProxy GetUserProxyConfig(const std::string& url) {
  HttpProxy proxy;
  std::string scheme = UrlScheme(url);
  const char* address =
      scheme == "https" ? Env("https_proxy", "HTTPS_PROXY") : Env("http_proxy", nullptr);
  if (!address) address = Env("all_proxy", "ALL_PROXY");
  if (!address) return proxy;
  const char* bypass = Env("no_proxy", "NO_PROXY");
  if (bypass && Bypassed(UrlHost(url), bypass)) return proxy;
  proxy.address = address;
  if (bypass) proxy.bypass = bypass;
  return proxy;
}

}  // namespace zelt::platform
