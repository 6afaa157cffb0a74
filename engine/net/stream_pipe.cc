#include "engine/net/stream_pipe.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace zelt::engine {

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

StreamPipe::~StreamPipe() {
  for (auto& d : dirs_) ClosePipe(d);
}

void StreamPipe::ClosePipe(Dir& d) {
  if (d.pipe_r >= 0) close(d.pipe_r);
  if (d.pipe_w >= 0) close(d.pipe_w);
  d.pipe_r = d.pipe_w = -1;
  d.in_pipe = 0;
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
    d.copy ? ReadNow(d) : Pump(d);
  });
}

// Moves up to a budget of bytes, then yields so one busy stream cannot starve the others.
void StreamPipe::Pump(Dir& d) {
  if (finished_) return;
  if (d.pipe_r < 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
      d.copy = true;
      return ReadNow(d);
    }
    d.pipe_r = fds[0];
    d.pipe_w = fds[1];
    // A larger pipe moves more per call; refused beyond the system's limits, which is fine.
    fcntl(d.pipe_w, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
  }
  int from = d.from->native_handle(), to = d.to->native_handle();
  for (int round = 0; round < 64; ++round) {
    while (d.in_pipe > 0) {
      ssize_t w =
          splice(d.pipe_r, nullptr, to, nullptr, d.in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (w > 0) {
        d.in_pipe -= static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto self = shared_from_this();
        d.to->async_wait(asio::ip::tcp::socket::wait_write, [this, self, &d](std::error_code ec) {
          if (ec) return Fail();
          Pump(d);
        });
        return;
      }
      return Fail();
    }
    ssize_t n =
        splice(from, nullptr, d.pipe_w, nullptr, kPipeSize, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      d.in_pipe = static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return EndOfInput(d);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitRead(d);
    if (errno == EINVAL && round == 0) {  // not spliceable here: copy instead
      ClosePipe(d);
      d.copy = true;
      return ReadNow(d);
    }
    return Fail();
  }
  auto self = shared_from_this();
  asio::post(a_.get_executor(), [this, self, &d] { Pump(d); });
}

void StreamPipe::EndOfInput(Dir& d) {
  d.buf.reset();
  ClosePipe(d);
  d.ended = true;
  std::error_code ignored;
  d.to->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  if (dirs_[0].ended && dirs_[1].ended) Finish();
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
  if (ec == asio::error::eof) return EndOfInput(d);
  if (ec) return Fail();
  auto self = shared_from_this();
  asio::async_write(*d.to, asio::buffer(d.buf.get(), n),
                    [this, self, &d](std::error_code ec, size_t) {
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
  for (auto& d : dirs_) ClosePipe(d);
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
  if (v6.is_v4_mapped())
    return IsPrivateAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string());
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

}  // namespace zelt::engine
