#include "services/cloudd/http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <functional>

#include "services/cloudd/connection.h"
#include "services/cloudd/request_log.h"
#include "services/cloudd/worker_pool.h"

namespace zelt::cloudd {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

struct HttpServer::Acceptor {
  explicit Acceptor(asio::io_context& io) : socket(io), retry(io) {}
  tcp::acceptor socket;
  asio::steady_timer retry;
};

HttpServer::HttpServer(HttpApp* app, ServerConfig config, RequestLog* log)
    : app_(app), config_(std::move(config)), log_(log) {
  size_t n = std::max<size_t>(1, config_.io_threads);
  for (size_t i = 0; i < n; ++i) threads_.push_back(std::make_unique<IoThread>());
  read_pool_ = std::make_unique<WorkerPool>(std::max<size_t>(1, config_.read_workers));
  write_pool_ = std::make_unique<WorkerPool>(std::max<size_t>(1, config_.write_workers));
  acceptor_ = std::make_unique<Acceptor>(threads_[0]->io);
  host_.app = app_;
  host_.config = &config_;
  host_.log = log_;
  host_.read_pool = read_pool_.get();
  host_.write_pool = write_pool_.get();
  host_.release_slot = [this](const std::string& address) { ReleaseSlot(address); };
}

HttpServer::~HttpServer() {
  Stop();
  for (auto& t : threads_) {
    if (t->thread.joinable()) t->thread.join();
  }
  read_pool_->Stop();
  write_pool_->Stop();
  acceptor_.reset();
  threads_.clear();  // drops the connections with their pending operations
}

int HttpServer::Listen(const std::string& host, int port, std::string* error) {
  std::error_code ec;
  tcp::resolver resolver(threads_[0]->io);
  auto results = resolver.resolve(host, std::to_string(port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    *error = "cannot resolve " + host;
    return -1;
  }
  tcp::endpoint endpoint = results.begin()->endpoint();
  tcp::acceptor& a = acceptor_->socket;
  a.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only: SO_REUSEPORT would let a second instance share the port silently.
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = ec.message();
    a.close(ec);
    return -1;
  }
  return a.local_endpoint(ec).port();
}

void HttpServer::Run() {
  Accept();
  auto tick = std::min({config_.header_timeout, config_.body_timeout, config_.idle_timeout,
                        config_.send_timeout}) /
              4;
  tick = std::clamp<std::chrono::milliseconds>(tick, std::chrono::milliseconds(50),
                                               std::chrono::milliseconds(250));
  for (auto& t : threads_) {
    IoThread* thread = t.get();
    auto arm = std::make_shared<std::function<void()>>();
    *arm = [thread, tick, weak = std::weak_ptr<std::function<void()>>(arm)] {
      thread->sweep.expires_after(tick);
      thread->sweep.async_wait([thread, weak](std::error_code ec) {
        if (ec) return;
        SweepDeadlines(thread, Clock::now());
        if (auto again = weak.lock()) (*again)();
      });
    };
    thread->thread = std::thread([thread, arm] {
      (*arm)();
      auto work = asio::make_work_guard(thread->io);
      thread->io.run();
    });
  }
  for (auto& t : threads_) t->thread.join();
}

void HttpServer::Stop() {
  for (auto& t : threads_) t->io.stop();
}

void HttpServer::Accept() {
  IoThread* thread = threads_[next_thread_++ % threads_.size()].get();
  acceptor_->socket.async_accept(thread->io, [this, thread](std::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: try again shortly rather than spin.
      acceptor_->retry.expires_after(std::chrono::milliseconds(100));
      acceptor_->retry.async_wait([this](std::error_code e) {
        if (!e) Accept();
      });
      return;
    }
    std::error_code e;
    tcp::endpoint remote = s.remote_endpoint(e);
    if (!e) {
      std::string address = remote.address().to_string();
      int refusal = 0;
      if (!TakeSlot(address, &refusal) && config_.tls) {
        // A refusal in clear text means nothing to a TLS client: the close says it.
        s.close(e);
        log_->Append(LogLine(address, "", "", refusal, 0));
      } else if (refusal) {
        HttpResponse res;
        app_->Fail(
            &res, refusal,
            refusal == 429 ? "too many connections from this address" : "too many connections");
        std::string answer = "HTTP/1.1 " + std::to_string(refusal) + " " + ReasonPhrase(refusal) +
                             "\r\nContent-Type: " + res.content_type +
                             "\r\nContent-Length: " + std::to_string(res.body.size()) +
                             "\r\nConnection: close\r\n\r\n" + res.body;
        ::send(s.native_handle(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        s.shutdown(tcp::socket::shutdown_send, e);
        s.close(e);
        log_->Append(LogLine(address, "", "", refusal, res.body.size()));
      } else {
        asio::post(thread->io, [this, thread, s = std::move(s), address]() mutable {
          StartConnection(&host_, thread, std::move(s), address);
        });
      }
    }
    Accept();
  });
}

bool HttpServer::TakeSlot(const std::string& address, int* refusal) {
  std::lock_guard<std::mutex> lock(slots_mutex_);
  if (open_ >= config_.max_connections) {
    *refusal = 503;
    return false;
  }
  size_t& mine = per_address_[address];
  if (mine >= config_.max_connections_per_address) {
    if (mine == 0) per_address_.erase(address);
    *refusal = 429;
    return false;
  }
  ++mine;
  ++open_;
  return true;
}

void HttpServer::ReleaseSlot(const std::string& address) {
  std::lock_guard<std::mutex> lock(slots_mutex_);
  auto it = per_address_.find(address);
  if (it == per_address_.end()) return;
  --open_;
  if (--it->second == 0) per_address_.erase(it);
}

}  // namespace zelt::cloudd
