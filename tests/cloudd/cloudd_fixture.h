// What the cloud service tests share: the query encoder and multipart form of the libraries,
// JSON helpers, a raw loopback socket for requests no well-behaved client sends, and the
// start of a real zelt-cloudd process on a free port. One test thread drives each object.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::cloudd::testing {

constexpr char kApp[] = "/zelt/rds/app/config/";
constexpr char kTunnelSave[] = "/zelt/rds/api/app/saveOrUpdate/list?groupName=";
constexpr char kTunnelList[] = "/zelt/rds/api/app/list/";

// The query encoder of the libraries: UTF-8 bytes, a few characters kept, the rest %XX.
inline std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) ||
        std::string_view("&-./:=?_~").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

inline Json::Value ParseJson(const std::string& text, bool* ok = nullptr) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errors;
  bool parsed = reader->parse(text.data(), text.data() + text.size(), &v, &errors);
  if (ok) *ok = parsed;
  return v;
}

inline std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

// The multipart body and headers that the server library's upload builds.
struct Multipart {
  std::string body;
  std::string content_type;
};

inline Multipart BuildUpload(const std::string& part, const std::string& file_name,
                             const std::string& bytes) {
  static std::atomic<int> counter{0};
  std::string k = "127.0.0.1.1." + std::to_string(getpid()) + "." +
                  std::to_string(std::time(nullptr)) + "." + std::to_string(++counter);
  Multipart m;
  m.body = "----------------" + k + "--------------\r\n" +
           "Content-Disposition: form-data; name=\"" + part + "\"; filename*=UTF-8''" +
           Encode(file_name) + "\r\nContent-Type: rdp\r\n\r\n" + bytes + "\r\n----------------" +
           k + "----------------\r\n\r\n";
  m.content_type = "multipart/form-data; boundary=--------------" + k + "--------------";
  return m;
}

// A TCP connection to the service that sends exactly what a test asks, from 127.0.0.1 or
// from another loopback address (the service limits connections per address).
class RawSocket {
 public:
  RawSocket(uint16_t port, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Close();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
    SetTimeout(std::chrono::seconds(20));
  }
  ~RawSocket() { Close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  void SetTimeout(std::chrono::milliseconds t) {
    if (fd_ < 0) return;
    timeval tv{static_cast<time_t>(t.count() / 1000),
               static_cast<suseconds_t>(t.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  // False once the service closed or reset the connection (or the send timed out).
  bool Send(std::string_view data) {
    while (fd_ >= 0 && !data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
  }
  // What arrives until the service closes the connection, a reset, or the receive time-out.
  std::string ReadToEnd() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = recv(fd_, buf, sizeof buf, 0)) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Says the request is complete (a half close) and reads the answer to its end: a service
  // that lingers to drop the rest of a refused request then closes at once.
  std::string FinishAndRead() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
    return ReadToEnd();
  }
  // Up to `max` bytes that have arrived or arrive within the receive time-out.
  std::string ReadSome(size_t max = 4096) {
    std::string out(max, '\0');
    ssize_t n = fd_ >= 0 ? recv(fd_, out.data(), max, 0) : -1;
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  // True when an answer (or the close) has arrived and waits to be read.
  bool Readable() {
    if (fd_ < 0) return true;
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Sends `request` as it is on a new connection and returns everything the service answers
// until it closes (the request asks for that); bounded by a receive time-out.
inline std::string RawExchange(uint16_t port, const std::string& request) {
  RawSocket s(port);
  return s.Send(request) ? s.ReadToEnd() : std::string();
}

// The status of a raw answer ("HTTP/1.1 413 ..." gives 413), or -1.
inline int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return -1;
  return std::atoi(answer.c_str() + 9);
}

struct Answer {
  int status = -1;
  std::string body;
  Json::Value json;
  bool is_json = false;
  std::string header_range;
};

inline Answer Wrap(const httplib::Result& r) {
  Answer a;
  if (!r) return a;
  a.status = r->status;
  a.body = r->body;
  a.header_range = r->get_header_value("Content-Range");
  a.json = ParseJson(r->body, &a.is_json);
  return a;
}

inline std::unique_ptr<httplib::Client> ClientFor(uint16_t port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_connection_timeout(5);
  client->set_read_timeout(20);
  client->set_write_timeout(20);
  return client;
}

// Starts zelt-cloudd on `port` with the data folder and more arguments; true once it listens.
// Without a --token-key among them it runs with --insecure-no-auth: the case tests something
// other than who may ask.
inline bool StartCloudd(zelt::test::ChildProcess* p, uint16_t port, const std::string& data,
                        const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {zelt::test::BinDir() + "/zelt-cloudd", "--listen",
                                   "127.0.0.1:" + std::to_string(port), "--data", data};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (std::find(extra.begin(), extra.end(), "--token-key") == extra.end()) {
    argv.push_back("--insecure-no-auth");
  }
  return p->Start(argv) && p->WaitForOutput("listening on");
}

}  // namespace zelt::cloudd::testing
