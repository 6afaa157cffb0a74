#include "engine/net/connect.h"

#include <openssl/evp.h>

#include <memory>

namespace zelt::engine {
namespace {

struct ConnectOp : std::enable_shared_from_this<ConnectOp> {
  ConnectOp(asio::io_context& io) : resolver(io), socket(io), timer(io) {}
  asio::ip::tcp::resolver resolver;
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  ConnectDone done;
  bool finished = false;

  void Finish(std::error_code ec) {
    if (finished) return;
    finished = true;
    timer.cancel();
    resolver.cancel();
    if (ec) {
      std::error_code ignored;
      socket.close(ignored);
    }
    ConnectDone d = std::move(done);
    d(ec, std::move(socket));
  }
};

struct ProxyOp {
  asio::ip::tcp::socket socket;
  asio::streambuf response{8192};
  std::string request;
  asio::steady_timer timer;
  ProxyOp(asio::ip::tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
};

}  // namespace

std::string Base64(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

void AsyncConnect(asio::io_context& io, const std::string& host, uint16_t port,
                  std::chrono::milliseconds timeout, ConnectDone done) {
  auto op = std::make_shared<ConnectOp>(io);
  op->done = std::move(done);
  op->timer.expires_after(timeout);
  op->timer.async_wait([op](std::error_code ec) {
    if (!ec) op->Finish(asio::error::timed_out);
  });
  op->resolver.async_resolve(
      host, std::to_string(port),
      [op](std::error_code ec, asio::ip::tcp::resolver::results_type results) {
        if (op->finished) return;
        if (ec) return op->Finish(ec);
        asio::async_connect(op->socket, results,
                            [op](std::error_code ec, const asio::ip::tcp::endpoint&) {
                              if (!ec) {
                                std::error_code ignored;
                                op->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                              }
                              op->Finish(ec);
                            });
      });
}

void AsyncConnectVia(asio::io_context& io, const ProxySettings& proxy, const std::string& host,
                     uint16_t port, std::chrono::milliseconds timeout, ConnectDone done) {
  if (proxy.host.empty()) return AsyncConnect(io, host, port, timeout, std::move(done));
  std::string authority = host.find(':') != std::string::npos
                              ? "[" + host + "]:" + std::to_string(port)
                              : host + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.user.empty()) {
    request += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.pass) + "\r\n";
  }
  request += "\r\n";
  AsyncConnect(
      io, proxy.host, proxy.port, timeout,
      [request, timeout, done = std::move(done)](std::error_code ec,
                                                 asio::ip::tcp::socket s) mutable {
        if (ec) return done(ec, std::move(s));
        auto op = std::make_shared<ProxyOp>(std::move(s));
        op->request = request;
        auto shared_done = std::make_shared<ConnectDone>(std::move(done));
        op->timer.expires_after(timeout);
        op->timer.async_wait([op](std::error_code ec) {
          if (!ec) {
            std::error_code ignored;
            op->socket.close(ignored);
          }
        });
        asio::async_write(
            op->socket, asio::buffer(op->request), [op, shared_done](std::error_code ec, size_t) {
              if (ec) {
                op->timer.cancel();
                return (*shared_done)(ec, std::move(op->socket));
              }
              asio::async_read_until(
                  op->socket, op->response, "\r\n\r\n",
                  [op, shared_done](std::error_code ec, size_t header_len) {
                    op->timer.cancel();
                    if (ec) return (*shared_done)(ec, std::move(op->socket));
                    std::string head(asio::buffers_begin(op->response.data()),
                                     asio::buffers_begin(op->response.data()) + header_len);
                    // "HTTP/1.x 200 ..." and no bytes after the header: the tunnel is open.
                    bool ok = head.size() > 12 && head.compare(0, 7, "HTTP/1.") == 0 &&
                              head.compare(8, 5, " 200 ") == 0 && op->response.size() == header_len;
                    if (!ok) {
                      std::error_code ignored;
                      op->socket.close(ignored);
                      return (*shared_done)(asio::error::connection_refused, std::move(op->socket));
                    }
                    (*shared_done)({}, std::move(op->socket));
                  });
            });
      });
}

}  // namespace zelt::engine
