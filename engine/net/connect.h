// Outgoing TCP connections with a deadline (name resolution included), optionally through an
// HTTP proxy with CONNECT and Basic credentials. Completion runs on the io_context's thread.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace zelt::engine {

using ConnectDone = std::function<void(std::error_code, asio::ip::tcp::socket)>;

void AsyncConnect(asio::io_context& io, const std::string& host, uint16_t port,
                  std::chrono::milliseconds timeout, ConnectDone done);

struct ProxySettings {
  std::string host;  // empty: connect directly
  uint16_t port = 0;
  std::string user, pass;
};

void AsyncConnectVia(asio::io_context& io, const ProxySettings& proxy, const std::string& host,
                     uint16_t port, std::chrono::milliseconds timeout, ConnectDone done);

std::string Base64(const std::string& raw);

}  // namespace zelt::engine
