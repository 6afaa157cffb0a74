#include "engine/net/listener.h"

namespace zelt::engine {

using asio::ip::tcp;

namespace {
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
}  // namespace

struct Listener::State {
  explicit State(asio::io_context& io) : acceptor(io), retry(io) {}
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  OnAccept on_accept;
  bool closed = false;
};

Listener::Listener(asio::io_context& io) : state_(std::make_shared<State>(io)) {}

Listener::~Listener() { Close(); }

std::error_code Listener::Listen(const tcp::endpoint& endpoint) {
  std::error_code ec;
  tcp::acceptor& a = state_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    a.close(ignored);
  }
  return ec;
}

void Listener::Start(OnAccept on_accept) {
  state_->on_accept = std::move(on_accept);
  Accept(state_);
}

void Listener::Accept(const std::shared_ptr<State>& state) {
  state->acceptor.async_accept([state](std::error_code ec, tcp::socket s) {
    if (state->closed) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      state->retry.expires_after(kAcceptRetry);
      state->retry.async_wait([state](std::error_code ec) {
        if (!ec && !state->closed) Accept(state);
      });
      return;
    }
    Accept(state);
    // A copy: the handler may close the listener, which drops the stored one.
    OnAccept handler = state->on_accept;
    if (handler) handler(std::move(s));
  });
}

void Listener::Close() {
  if (state_->closed) return;
  state_->closed = true;
  std::error_code ec;
  state_->acceptor.close(ec);
  state_->retry.cancel();
  state_->on_accept = nullptr;  // it may hold its owner
}

bool Listener::is_open() const { return state_->acceptor.is_open() && !state_->closed; }

tcp::endpoint Listener::local_endpoint() const {
  std::error_code ec;
  return state_->acceptor.local_endpoint(ec);
}

}  // namespace zelt::engine
