#include "services/cloudd/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "services/cloudd/http_app.h"
#include "services/cloudd/multipart.h"
#include "services/cloudd/request_log.h"
#include "services/cloudd/worker_pool.h"

namespace zelt::cloudd {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

namespace {

// Bodies up to this size stay in memory; larger ones go to a temporary file.
constexpr size_t kMemoryBody = 64 * 1024;
// After an answer that ends the connection, what the client still sends is read and dropped
// for this long, so the answer is not lost to a reset while the client is still sending.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kSendfileStep = 1 << 20;
// A file sent over TLS is read and encrypted this much at a time.
constexpr size_t kTlsFileStep = 64 * 1024;

}  // namespace

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string LogLine(const std::string& remote, const std::string& method, const std::string& target,
                    int status, uint64_t bytes) {
  std::string line = std::to_string(static_cast<long long>(std::time(nullptr)));
  line += ": ";
  line += remote;
  line += ' ';
  line += method.empty() ? "-" : method;
  line += ' ';
  line += target.empty() ? "-" : Printable(target);
  line += ' ';
  line += std::to_string(status);
  line += ' ';
  line += std::to_string(bytes);
  line += '\n';
  return line;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionHost* host, IoThread* thread, tcp::socket socket, std::string remote)
      : host_(host),
        config_(*host->config),
        thread_(thread),
        socket_(std::move(socket)),
        remote_(std::move(remote)) {}
  ~Connection() { SSL_free(ssl_); }

  void Start() {
    std::error_code ec;
    socket_.non_blocking(true, ec);
    if (config_.tls) {
      ssl_ = SSL_new(config_.tls);
      // The socket stays the connection's own: SSL_set_fd does not close it.
      if (!ssl_ || SSL_set_fd(ssl_, socket_.native_handle()) != 1) {
        thread_->conns.insert(this);
        return Close();
      }
      SSL_set_accept_state(ssl_);
    }
    // An answer leaves in one write (a file after a head held back with MSG_MORE); Nagle's
    // wait for the client's delayed acknowledgement would only hold up its last segment.
    socket_.set_option(tcp::no_delay(true), ec);
    tcp::endpoint local = socket_.local_endpoint(ec);
    local_addr_ = local.address().to_string();
    local_port_ = local.port();
    cap_ = std::max<size_t>(config_.head.max_bytes + 1, 16 * 1024);
    thread_->conns.insert(this);
    NextRequest(Clock::now());
    deadline_ = Clock::now() + config_.header_timeout;
    ReadMore();
  }

  Clock::time_point deadline() const { return deadline_; }

  void OnDeadline() {
    switch (state_) {
      case State::kHead:
        if (started_) return Reject(408, "request headers not received in time");
        return Close();
      case State::kBody:
        return Reject(408, "request body not received in time");
      case State::kSending:
      case State::kLinger:
        return Close();
      case State::kHandling:
      case State::kClosed:
        return;
    }
  }

 private:
  enum class State { kHead, kBody, kHandling, kSending, kLinger, kClosed };

  HttpApp* app() const { return host_->app; }

  void NextRequest(Clock::time_point now) {
    // Between requests the read buffer and the request's state go back: an idle connection
    // holds only itself.
    if (begin_ == end_) {
      buf_.reset();
      x_.reset();
      begin_ = end_ = 0;
    } else {
      x_ = std::make_unique<Exchange>();
    }
    state_ = State::kHead;
    started_ = begin_ < end_;
    deadline_ = now + (started_ ? config_.header_timeout : config_.idle_timeout);
  }

  // The buffer, and the state of the request its bytes begin.
  void TakeBuffer() {
    buf_.reset(new char[cap_]);
    if (!x_) x_ = std::make_unique<Exchange>();
  }

  void ReadMore() {
    if (reading_ || state_ == State::kClosed) return;
    if (!buf_) {
      // Without bytes that OpenSSL already holds, wait for the socket before taking a buffer.
      if (ssl_ && SSL_has_pending(ssl_)) {
        TakeBuffer();
      } else {
        reading_ = true;
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](std::error_code ec) {
          self->reading_ = false;
          if (self->state_ == State::kClosed) return;
          if (ec) return self->Close();
          self->TakeBuffer();
          self->ReadMore();
        });
        return;
      }
    }
    if (begin_ > 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    reading_ = true;
    if (ssl_) return TlsRead();
    socket_.async_read_some(
        asio::buffer(buf_.get() + end_, cap_ - end_),
        [self = shared_from_this()](std::error_code ec, size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(std::error_code ec, size_t n) {
    reading_ = false;
    if (state_ == State::kClosed) return;
    if (ec) return Close();
    if (state_ == State::kLinger) return ReadMore();               // dropped
    if (state_ != State::kHead && state_ != State::kBody) return;  // an answer that closes
    end_ += n;
    if (state_ == State::kHead && !started_) {
      started_ = true;
      deadline_ = Clock::now() + config_.header_timeout;
    }
    Process();
  }

  void Process() {
    in_process_ = true;
    while (state_ == State::kHead || state_ == State::kBody) {
      if (begin_ == end_) {
        begin_ = end_ = 0;
        ReadMore();
        break;
      }
      if (state_ == State::kHead) {
        size_t consumed = 0;
        int status = 0;
        ParseState st =
            ParseRequestHead(std::string_view(buf_.get() + begin_, end_ - begin_), config_.head,
                             &x_->scanned, &x_->req.head, &consumed, &status);
        if (st == ParseState::kNeedMore) {
          ReadMore();
          break;
        }
        if (st == ParseState::kError) {
          Reject(status, status == 431 ? "request headers too large" : "malformed request");
          break;
        }
        begin_ += consumed;
        OnHead();
      } else {
        FeedBody();
      }
    }
    in_process_ = false;
  }

  void OnHead() {
    x_->req.remote_addr = remote_;
    x_->req.local_addr = local_addr_;
    x_->req.local_port = local_port_;
    const std::string& target = x_->req.head.target;
    size_t q = target.find('?');
    x_->req.path = target.substr(0, q);
    x_->req.raw_query = q == std::string::npos ? std::string() : target.substr(q + 1);
    int status = 0;
    if (!ReadFraming(x_->req.head, &x_->framing, &status)) return Reject(400, "malformed request");
    close_after_ = !x_->framing.keep_alive;
    bool has_body = x_->framing.chunked || x_->framing.content_length > 0;
    x_->adm = app()->Admit(x_->req, &x_->res);
    if (x_->adm.answered) {
      if (has_body) close_after_ = true;  // its body is not read
      return Send();
    }
    if (!x_->framing.chunked && x_->framing.content_length > config_.max_body)
      return RejectTooLarge();
    if (!has_body) return Dispatch();
    if (x_->framing.expect_continue) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      // A fresh connection's send buffer is empty; should this fail, the client sends anyway
      // after its own wait. TLS cannot leave a record half written, so there it must succeed.
      if (ssl_) {
        ERR_clear_error();
        if (SSL_write(ssl_, kContinue, sizeof kContinue - 1) != sizeof kContinue - 1) {
          return Close();
        }
      } else {
        ::send(socket_.native_handle(), kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
      }
    }
    x_->body_left = x_->framing.content_length;
    if (x_->framing.chunked) x_->chunked.emplace(config_.max_body, config_.head);
    if (x_->adm.body == BodyUse::kMultipart) {
      std::string boundary;
      if (const std::string* type = x_->req.Header("Content-Type")) {
        boundary = MultipartBoundary(*type);
      }
      // Without a boundary the body holds no parts; it is still read to its end.
      if (!boundary.empty()) {
        x_->multipart = std::make_unique<MultipartReader>(boundary, PartSink());
      }
    }
    state_ = State::kBody;
    deadline_ = Clock::now() + config_.body_timeout;
  }

  MultipartReader::Sink PartSink() {
    MultipartReader::Sink sink;
    sink.begin = [this](const PartHead& part) {
      if (x_->req.part.found || part.name != x_->adm.part_name) return false;
      std::string error;
      x_->req.part.file = TempFile::Create(config_.spool_dir, "upload-", &error);
      if (!x_->req.part.file) {
        x_->sink_status = 500;
        return false;
      }
      x_->req.part.found = true;
      x_->req.part.filename = part.filename;
      return true;
    };
    sink.data = [this](std::string_view piece) {
      if (x_->req.part.file->Write(piece)) return true;
      x_->sink_status = 500;
      return false;
    };
    sink.end = [] {};
    return sink;
  }

  // Takes body bytes from the buffer into the admitted sink.
  bool Sink(std::string_view piece) {
    switch (x_->adm.body) {
      case BodyUse::kIgnore:
        return true;
      case BodyUse::kBuffer:
        if (!x_->req.body_file && x_->req.body.size() + piece.size() <= kMemoryBody) {
          x_->req.body.append(piece);
          return true;
        }
        if (!x_->req.body_file) {
          std::string error;
          x_->req.body_file = TempFile::Create(config_.spool_dir, "body-", &error);
          if (!x_->req.body_file || !x_->req.body_file->Write(x_->req.body)) break;
          x_->req.body.clear();
        }
        if (!x_->req.body_file->Write(piece)) break;
        return true;
      case BodyUse::kMultipart:
        if (!x_->multipart || x_->multipart->Feed(piece)) return true;
        if (x_->sink_status == 0) x_->sink_status = 400;
        return false;
    }
    x_->sink_status = 500;
    return false;
  }

  void FeedBody() {
    std::string_view data(buf_.get() + begin_, end_ - begin_);
    bool done = false;
    bool sunk = true;
    if (x_->chunked) {
      size_t used = 0;
      int status = 0;
      ParseState st = x_->chunked->Feed(
          data, &used, &status, [&](std::string_view piece) { sunk = sunk && Sink(piece); });
      begin_ += used;
      if (st == ParseState::kError) {
        if (status == 413) return RejectTooLarge();
        return Reject(status, status == 431 ? "request trailers too large" : "malformed request");
      }
      done = st == ParseState::kDone;
    } else {
      size_t n = static_cast<size_t>(std::min<uint64_t>(x_->body_left, data.size()));
      sunk = Sink(data.substr(0, n));
      begin_ += n;
      x_->body_left -= n;
      done = x_->body_left == 0;
    }
    if (!sunk) return RejectSink();
    if (!done) return;
    if (x_->multipart && !x_->multipart->Finish()) {
      x_->sink_status = 400;
      return RejectSink();
    }
    Dispatch();
  }

  void Dispatch() {
    state_ = State::kHandling;
    deadline_ = Clock::time_point::max();
    if (app()->ServeFast(x_->req, &x_->res)) return Send();
    WorkerPool* pool = x_->adm.pool == Pool::kWrite ? host_->write_pool : host_->read_pool;
    pool->Post([self = shared_from_this()]() mutable {
      self->app()->Serve(self->x_->req, &self->x_->res);
      asio::io_context& io = self->thread_->io;
      asio::post(io, [self = std::move(self)] { self->Send(); });
    });
  }

  void RejectTooLarge() {
    Reject(413, "body larger than " + std::to_string(config_.max_body) + " bytes");
  }

  void RejectSink() {
    if (x_->sink_status == 500) return Reject(500, "cannot store the request body");
    Reject(400, "malformed multipart body");
  }

  void Reject(int status, const std::string& message) {
    x_->res = HttpResponse();
    app()->Fail(&x_->res, status, message);
    close_after_ = true;
    Send();
  }

  void Send() {
    if (state_ == State::kClosed) return;
    state_ = State::kSending;
    Clock::time_point now = Clock::now();
    deadline_ = now + config_.send_timeout;
    std::string_view body =
        x_->res.shared_body ? std::string_view(*x_->res.shared_body) : x_->res.body;
    uint64_t total = x_->res.file ? x_->res.file->size : body.size();
    uint64_t first = 0;
    uint64_t last = total == 0 ? 0 : total - 1;
    std::string content_range;
    const std::string* range = x_->req.Header("Range");
    if (x_->res.ranges && x_->res.status == 200 && range) {
      switch (ParseRange(*range, total, &first, &last)) {
        case RangeResult::kWhole:
          break;
        case RangeResult::kPart:
          x_->res.status = 206;
          content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                          std::to_string(total);
          break;
        case RangeResult::kUnsatisfiable:
          x_->res = HttpResponse();
          app()->Fail(&x_->res, 416, "range not satisfiable");
          content_range = "bytes */" + std::to_string(total);
          body = x_->res.body;
          total = body.size();
          first = 0;
          last = total - 1;
          break;
      }
    }
    uint64_t length = total == 0 ? 0 : last - first + 1;
    x_->out_head =
        "HTTP/1.1 " + std::to_string(x_->res.status) + " " + ReasonPhrase(x_->res.status) + "\r\n";
    if (!x_->res.content_type.empty())
      x_->out_head += "Content-Type: " + x_->res.content_type + "\r\n";
    x_->out_head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!content_range.empty()) x_->out_head += "Content-Range: " + content_range + "\r\n";
    if (close_after_) {
      x_->out_head += "Connection: close\r\n";
    } else if (x_->req.head.minor_version == 0) {
      x_->out_head += "Connection: keep-alive\r\n";
    }
    x_->out_head += "\r\n";
    bool with_body = x_->req.head.method != "HEAD";
    if (x_->res.file && with_body) {
      x_->file_off = static_cast<off_t>(first);
      x_->file_left = length;
    } else if (with_body && length > 0) {
      x_->out_body = body.substr(first, length);
    }
    host_->log->Append(
        LogLine(remote_, x_->req.head.method, x_->req.head.target, x_->res.status, length));
    WriteSome();
  }

  void WriteSome() {
    if (ssl_) return TlsWriteSome();
    int fd = socket_.native_handle();
    for (;;) {
      ssize_t n;
      if (x_->head_sent < x_->out_head.size() || x_->body_sent < x_->out_body.size()) {
        iovec iov[2];
        int count = 0;
        if (x_->head_sent < x_->out_head.size()) {
          iov[count++] = {x_->out_head.data() + x_->head_sent, x_->out_head.size() - x_->head_sent};
        }
        if (x_->body_sent < x_->out_body.size()) {
          iov[count++] = {const_cast<char*>(x_->out_body.data()) + x_->body_sent,
                          x_->out_body.size() - x_->body_sent};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        // With a file to follow, the head waits for it so both leave in one segment.
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (x_->file_left > 0 ? MSG_MORE : 0));
        if (n > 0) {
          size_t sent = static_cast<size_t>(n);
          size_t head_part = std::min(sent, x_->out_head.size() - x_->head_sent);
          x_->head_sent += head_part;
          x_->body_sent += sent - head_part;
        }
      } else if (x_->file_left > 0) {
        n = ::sendfile(fd, x_->res.file->fd, &x_->file_off,
                       static_cast<size_t>(std::min<uint64_t>(x_->file_left, kSendfileStep)));
        if (n == 0) return Close();  // the file is shorter than it was: cut the answer
        if (n > 0) x_->file_left -= static_cast<uint64_t>(n);
      } else {
        break;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitWritable();
        return Close();
      }
      deadline_ = Clock::now() + config_.send_timeout;
    }
    AfterSend();
  }

  // Reads through OpenSSL; the socket is waited on for whatever OpenSSL needs next (the
  // handshake comes first and counts against the head's deadline).
  void TlsRead() {
    ERR_clear_error();
    int n = SSL_read(ssl_, buf_.get() + end_, static_cast<int>(cap_ - end_));
    if (n > 0) {
      // Posted: bytes OpenSSL already holds would otherwise recurse through Process.
      asio::post(thread_->io,
                 [self = shared_from_this(), n] { self->OnRead({}, static_cast<size_t>(n)); });
      return;
    }
    int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      auto wait = error == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write;
      socket_.async_wait(wait, [self = shared_from_this()](std::error_code ec) {
        if (self->state_ == State::kClosed) return;
        if (ec) return self->OnRead(ec, 0);
        self->TlsRead();
      });
      return;
    }
    asio::post(thread_->io, [self = shared_from_this()] { self->OnRead(asio::error::eof, 0); });
  }

  // The answer through OpenSSL: head and body in one buffer, a file a step at a time.
  void TlsWriteSome() {
    for (;;) {
      if (x_->tls_sent == x_->tls_out.size()) {
        x_->tls_out.clear();
        x_->tls_sent = 0;
        if (x_->head_sent < x_->out_head.size() || x_->body_sent < x_->out_body.size()) {
          x_->tls_out.append(x_->out_head, x_->head_sent);
          x_->tls_out.append(x_->out_body.substr(x_->body_sent));
          x_->head_sent = x_->out_head.size();
          x_->body_sent = x_->out_body.size();
        } else if (x_->file_left > 0) {
          x_->tls_out.resize(static_cast<size_t>(std::min<uint64_t>(x_->file_left, kTlsFileStep)));
          ssize_t n =
              ::pread(x_->res.file->fd, x_->tls_out.data(), x_->tls_out.size(), x_->file_off);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return Close();  // the file is shorter than it was: cut the answer
          x_->tls_out.resize(static_cast<size_t>(n));
          x_->file_off += n;
          x_->file_left -= static_cast<uint64_t>(n);
        } else {
          break;
        }
      }
      ERR_clear_error();
      int n = SSL_write(
          ssl_, x_->tls_out.data() + x_->tls_sent,
          static_cast<int>(std::min<size_t>(x_->tls_out.size() - x_->tls_sent, INT32_MAX)));
      if (n > 0) {
        x_->tls_sent += static_cast<size_t>(n);
        deadline_ = Clock::now() + config_.send_timeout;
        continue;
      }
      int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_WANT_WRITE) return WaitWritable();
      if (error == SSL_ERROR_WANT_READ) {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](std::error_code ec) {
          if (self->state_ != State::kSending) return;
          if (ec) return self->Close();
          self->WriteSome();
        });
        return;
      }
      return Close();
    }
    std::string().swap(x_->tls_out);
    AfterSend();
  }

  void WaitWritable() {
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](std::error_code ec) {
      if (self->state_ != State::kSending) return;
      if (ec) return self->Close();
      self->WriteSome();
    });
  }

  void AfterSend() {
    if (close_after_) return Linger();
    NextRequest(Clock::now());
    if (!in_process_) Process();
  }

  void Linger() {
    state_ = State::kLinger;
    if (ssl_) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // our close_notify; the client's is not waited for
    }
    std::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    deadline_ = Clock::now() + kLingerTime;
    begin_ = end_ = 0;
    ReadMore();
  }

  void Close() {
    if (state_ == State::kClosed) return;
    std::error_code ec;
    if (state_ == State::kSending) {
      // An answer cut short ends with a reset, so the client cannot take it for a whole one.
      socket_.set_option(asio::socket_base::linger(true, 0), ec);
    }
    state_ = State::kClosed;
    socket_.close(ec);
    thread_->conns.erase(this);
    host_->release_slot(remote_);
  }

  ConnectionHost* const host_;
  const ServerConfig& config_;
  IoThread* const thread_;
  tcp::socket socket_;
  const std::string remote_;
  std::string local_addr_;
  uint16_t local_port_ = 0;

  std::unique_ptr<char[]> buf_;  // null while the connection waits for a request
  size_t cap_ = 0;
  size_t begin_ = 0;  // unread bytes are [begin_, end_)
  size_t end_ = 0;
  bool reading_ = false;
  bool in_process_ = false;

  State state_ = State::kHead;
  bool started_ = false;  // a byte of the current request has arrived
  Clock::time_point deadline_;
  bool close_after_ = false;
  // What one request needs from its first byte to its answer; none while the connection is
  // idle, so that idle connections stay small.
  struct Exchange {
    size_t scanned = 0;  // how far the head was searched
    HttpRequest req;
    HttpResponse res;
    Admission adm;
    BodyFraming framing;
    std::optional<ChunkedDecoder> chunked;
    std::unique_ptr<MultipartReader> multipart;
    uint64_t body_left = 0;
    int sink_status = 0;
    std::string out_head;
    std::string_view out_body;
    size_t head_sent = 0;
    size_t body_sent = 0;
    off_t file_off = 0;
    uint64_t file_left = 0;
    std::string tls_out;  // what SSL_write is being given, from tls_sent on
    size_t tls_sent = 0;
  };
  std::unique_ptr<Exchange> x_;

  SSL* ssl_ = nullptr;  // owned; null without TLS
};

void StartConnection(ConnectionHost* host, IoThread* thread, tcp::socket socket,
                     std::string remote) {
  std::make_shared<Connection>(host, thread, std::move(socket), std::move(remote))->Start();
}

void SweepDeadlines(IoThread* thread, Clock::time_point now) {
  std::vector<std::shared_ptr<Connection>> due;
  for (Connection* c : thread->conns) {
    if (c->deadline() <= now) due.push_back(c->shared_from_this());
  }
  for (auto& c : due) c->OnDeadline();
}

}  // namespace zelt::cloudd
