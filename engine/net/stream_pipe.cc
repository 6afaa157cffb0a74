#include "engine/net/stream_pipe.h"

#include <sys/resource.h>

namespace zelt::tunnel {

std::shared_ptr<StreamPipe> StreamPipe::Start(asio::ip::tcp::socket a, asio::ip::tcp::socket b,
                                              std::string a_pending, std::string b_pending,
                                              Done done) {
  std::shared_ptr<StreamPipe> p(new StreamPipe(std::move(a), std::move(b), std::move(done)));
  std::error_code ec;
  for (auto* s : {&p->a_, &p->b_}) {
    s->non_blocking(true, ec);
    s->set_option(asio::ip::tcp::no_delay(true), ec);
  }
  p->dirs_[0].pending = std::move(a_pending);
  p->dirs_[1].pending = std::move(b_pending);
  p->Begin(p->dirs_[0]);
  p->Begin(p->dirs_[1]);
  return p;
}

StreamPipe::StreamPipe(asio::ip::tcp::socket a, asio::ip::tcp::socket b, Done done)
    : a_(std::move(a)), b_(std::move(b)), done_(std::move(done)) {
  dirs_[0].from = &a_;
  dirs_[0].to = &b_;
  dirs_[1].from = &b_;
  dirs_[1].to = &a_;
}

void StreamPipe::Begin(Dir& d) {
  if (d.pending.empty()) {
    WaitRead(d);
    return;
  }
  auto self = shared_from_this();
  auto data = std::make_shared<std::string>(std::move(d.pending));
  asio::async_write(*d.to, asio::buffer(*data), [this, self, data, &d](std::error_code ec, size_t) {
    if (ec) return Fail();
    WaitRead(d);
  });
}

void StreamPipe::WaitRead(Dir& d) {
  if (finished_) return;
  auto self = shared_from_this();
  d.from->async_wait(asio::ip::tcp::socket::wait_read, [this, self, &d](std::error_code ec) {
    if (ec) return Fail();
    ReadNow(d);
  });
}

void StreamPipe::ReadNow(Dir& d) {
  if (finished_) return;
  if (!d.buf) d.buf.reset(new char[kBufferSize]);
  std::error_code ec;
  size_t n = d.from->read_some(asio::buffer(d.buf.get(), kBufferSize), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    d.buf.reset();  // idle: give the memory back until bytes arrive
    WaitRead(d);
    return;
  }
  if (ec == asio::error::eof) {
    d.buf.reset();
    d.ended = true;
    std::error_code ignored;
    d.to->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (dirs_[0].ended && dirs_[1].ended) Finish();
    return;
  }
  if (ec) return Fail();
  auto self = shared_from_this();
  asio::async_write(*d.to, asio::buffer(d.buf.get(), n), [this, self, &d](std::error_code ec, size_t) {
    if (ec) return Fail();
    ReadNow(d);
  });
}

void StreamPipe::Fail() { Finish(); }

void StreamPipe::Finish() {
  if (finished_) return;
  finished_ = true;
  std::error_code ec;
  a_.close(ec);
  b_.close(ec);
  if (done_) {
    Done done = std::move(done_);
    done_ = nullptr;
    done();
  }
}

void StreamPipe::Close() {
  auto self = shared_from_this();
  asio::post(a_.get_executor(), [this, self] { Finish(); });
}

bool IsLoopbackAddress(const std::string& ip) {
  std::error_code ec;
  auto a = asio::ip::make_address(ip, ec);
  return !ec && a.is_loopback();
}

bool IsPrivateAddress(const std::string& ip) {
  std::error_code ec;
  auto a = asio::ip::make_address(ip, ec);
  if (ec) return false;
  if (a.is_loopback()) return true;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xC0) == 64);
  }
  auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return IsPrivateAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string());
  auto b = v6.to_bytes();
  return v6.is_link_local() || (b[0] & 0xFE) == 0xFC;
}

void RaiseFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace zelt::tunnel
