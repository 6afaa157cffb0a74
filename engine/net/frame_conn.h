// A TCP connection that speaks frames: reads into a FrameParser and hands each message to a
// handler, queues outgoing frames (bounded), and closes with a reason on any parse error,
// overflow or socket error. Detach() turns it into a raw socket plus the bytes already read,
// for connections that become streams after their first frame. Single io thread.
#pragma once

#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "engine/protocol/frame.h"

namespace zelt::engine {

class FrameConn : public std::enable_shared_from_this<FrameConn> {
 public:
  using OnMessage = std::function<void(const Message&)>;
  using OnClose = std::function<void(const std::string& reason)>;
  static constexpr size_t kMaxQueuedBytes = 4 << 20;

  explicit FrameConn(asio::ip::tcp::socket socket);

  void Start(OnMessage on_message, OnClose on_close);
  void Send(const Message& m);
  // Closes once everything queued has been written (at most the usual write time).
  void CloseAfterSend();
  // Closes the socket; the close handler runs once with `reason` (empty for a normal close).
  void Close(const std::string& reason);
  bool closed() const { return closed_; }

  // Stops reading and gives up the socket with the unparsed bytes. Call from the message
  // handler; the connection is dead afterwards and the close handler does not run.
  asio::ip::tcp::socket Detach(std::string* rest);

  const std::string& peer() const { return peer_; }
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  void Read();
  void Write();
  void ReleaseHandlers();

  asio::ip::tcp::socket socket_;
  std::string peer_;
  FrameParser parser_;
  OnMessage on_message_;
  OnClose on_close_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool detached_ = false;
  bool close_after_send_ = false;
  char buf_[8192];
};

std::string EndpointText(const asio::ip::tcp::endpoint& ep);

}  // namespace zelt::engine
