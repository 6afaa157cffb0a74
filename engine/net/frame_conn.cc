#include "engine/net/frame_conn.h"

namespace zelt::engine {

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
}

void FrameConn::Start(OnMessage on_message, OnClose on_close) {
  on_message_ = std::move(on_message);
  on_close_ = std::move(on_close);
  Read();
}

void FrameConn::Read() {
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buf_), [this, self](std::error_code ec, size_t n) {
    if (closed_ || detached_) return;
    if (ec) {
      if (ec == asio::error::eof) {
        Close(parser_.HasPartial() ? "connection closed inside a frame (truncated)" : "");
      } else if (ec != asio::error::operation_aborted) {
        Close(ec.message());
      } else {
        Close("");
      }
      return;
    }
    parser_.Feed(buf_, n);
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
  });
}

void FrameConn::Send(const Message& m) {
  if (closed_ || detached_) return;
  std::string bytes = Encode(m);
  if (queued_ + bytes.size() > kMaxQueuedBytes) {
    Close("peer does not read (send queue full)");
    return;
  }
  queued_ += bytes.size();
  queue_.push_back(std::move(bytes));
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
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(queue_.front()),
                    [this, self](std::error_code ec, size_t) {
                      if (closed_ || detached_) return;
                      if (ec) {
                        Close(ec == asio::error::operation_aborted ? "" : ec.message());
                        return;
                      }
                      queued_ -= queue_.front().size();
                      queue_.pop_front();
                      Write();
                    });
}

void FrameConn::Close(const std::string& reason) {
  if (closed_ || detached_) return;
  closed_ = true;
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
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
