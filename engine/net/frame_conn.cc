#include "engine/net/frame_conn.h"

#include <sys/socket.h>

#include <array>
#include <vector>

namespace zelt::engine {

namespace {
constexpr size_t kReadBuffer = 64 * 1024;
constexpr size_t kMaxGather = 64;  // buffers in one write
}  // namespace

std::string EndpointText(const asio::ip::tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

FrameConn::FrameConn(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  std::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  peer_ = ec ? "?" : EndpointText(ep);
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  socket_.non_blocking(true, ec);
}

void FrameConn::Start(OnMessage on_message, OnClose on_close) {
  on_message_ = std::move(on_message);
  on_close_ = std::move(on_close);
  Read();
}

void FrameConn::Read() {
  auto self = shared_from_this();
  socket_.async_wait(asio::ip::tcp::socket::wait_read, [this, self](std::error_code ec) {
    if (closed_ || detached_) return;
    if (ec) {
      Close(ec == asio::error::operation_aborted ? "" : ec.message());
      return;
    }
    ReadNow();
  });
}

void FrameConn::ReadNow() {
  // One buffer serves every connection of the thread: it is drained into the parser at once.
  thread_local std::array<char, kReadBuffer> buf;
  std::error_code ec;
  size_t n = socket_.read_some(asio::buffer(buf), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return Read();
  if (ec == asio::error::eof) {
    Close(parser_.HasPartial() ? "connection closed inside a frame (truncated)" : "");
    return;
  }
  if (ec) {
    Close(ec.message());
    return;
  }
  received_ = true;
  parser_.Feed(buf.data(), n);
  Message m;
  while (!closed_ && !detached_) {
    ParseStatus s = parser_.Next(&m);
    if (s == ParseStatus::kNeedMore) break;
    if (s != ParseStatus::kOk) {
      Close(ParseStatusText(s));
      return;
    }
    on_message_(m);
  }
  if (!closed_ && !detached_) Read();
}

bool FrameConn::Silent() {
  if (received_ || closed_ || detached_) return !received_;
  char c;
  ssize_t r = recv(socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r <= 0;  // nothing waiting, or closed by the far side already
}

void FrameConn::Send(const Message& m) {
  if (closed_ || detached_) return;
  SendEncoded(std::make_shared<const std::string>(Encode(m)));
}

void FrameConn::SendEncoded(Bytes frames) {
  if (closed_ || detached_ || overflow_ || !frames || frames->empty()) return;
  if (queued_ + frames->size() > kMaxQueuedBytes) {
    // Closed later: the caller may be walking a list this connection's close handler changes.
    overflow_ = true;
    auto self = shared_from_this();
    asio::post(socket_.get_executor(),
               [self] { self->Close("peer does not read (send queue full)"); });
    return;
  }
  queued_ += frames->size();
  queue_.push_back(std::move(frames));
  if (!writing_) Write();
}

void FrameConn::CloseAfterSend() {
  close_after_send_ = true;
  if (!writing_) Close("");
}

void FrameConn::Write() {
  if (queue_.empty() || closed_) {
    writing_ = false;
    if (close_after_send_) Close("");
    return;
  }
  writing_ = true;
  // Everything queued goes out in one gathered write.
  std::vector<asio::const_buffer> buffers;
  in_flight_ = std::min(queue_.size(), kMaxGather);
  buffers.reserve(in_flight_);
  for (size_t i = 0; i < in_flight_; ++i) buffers.emplace_back(asio::buffer(*queue_[i]));
  auto self = shared_from_this();
  asio::async_write(socket_, buffers, [this, self](std::error_code ec, size_t) {
    if (closed_ || detached_) return;
    if (ec) {
      Close(ec == asio::error::operation_aborted ? "" : ec.message());
      return;
    }
    for (size_t i = 0; i < in_flight_; ++i) {
      queued_ -= queue_.front()->size();
      queue_.pop_front();
    }
    in_flight_ = 0;
    Write();
  });
}

void FrameConn::Close(const std::string& reason) { End(reason, false); }

void FrameConn::Abort(const std::string& reason) { End(reason, true); }

void FrameConn::End(const std::string& reason, bool reset) {
  if (closed_ || detached_) return;
  closed_ = true;
  std::error_code ec;
  if (reset) {
    socket_.set_option(asio::socket_base::linger(true, 0), ec);
  } else {
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }
  socket_.close(ec);
  queue_.clear();
  if (on_close_) {
    OnClose cb = std::move(on_close_);
    on_close_ = nullptr;
    cb(reason);
  }
  ReleaseHandlers();
}

// The message handler may be running right now, so it is dropped later; dropping it breaks
// the owner <-> connection reference cycle.
void FrameConn::ReleaseHandlers() {
  auto self = shared_from_this();
  asio::post(socket_.get_executor(), [self] {
    self->on_message_ = nullptr;
    self->on_close_ = nullptr;
  });
}

asio::ip::tcp::socket FrameConn::Detach(std::string* rest) {
  detached_ = true;
  *rest = parser_.TakeRest();
  ReleaseHandlers();
  return std::move(socket_);
}

}  // namespace zelt::engine
