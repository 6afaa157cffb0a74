// A TCP connection that speaks frames: reads into a FrameParser and hands each message to a
// handler, queues outgoing frames (bounded) and writes whatever is queued in one gathered write,
// and closes with a reason on any parse error, overflow or socket error. Detach() turns it into a
// raw socket plus the bytes already read, for connections that become streams after their first
// frame. An idle connection holds no read buffer: bytes are read, when they arrive, into one
// buffer of the io thread. Single io thread; the owner keeps it alive through its handlers.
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
  using Bytes = std::shared_ptr<const std::string>;
  static constexpr size_t kMaxQueuedBytes = 4 << 20;

  explicit FrameConn(asio::ip::tcp::socket socket);

  void Start(OnMessage on_message, OnClose on_close);
  void Send(const Message& m);
  // Encoded frames shared with other connections (one presence list for a whole group).
  void SendEncoded(Bytes frames);
  // Closes once everything queued has been written (at most the usual write time).
  void CloseAfterSend();
  // Closes the socket; the close handler runs once with `reason` (empty for a normal close).
  void Close(const std::string& reason);
  // The same, with a reset instead of a normal end (a connection dropped as hostile).
  void Abort(const std::string& reason);
  bool closed() const { return closed_; }
  // Nothing received yet, nor waiting in the kernel: a connection that has not spoken.
  bool Silent();

  // Stops reading and gives up the socket with the unparsed bytes. Call from the message
  // handler; the connection is dead afterwards and the close handler does not run.
  asio::ip::tcp::socket Detach(std::string* rest);

  const std::string& peer() const { return peer_; }
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  void Read();
  void ReadNow();
  void Write();
  void End(const std::string& reason, bool reset);
  void ReleaseHandlers();

  asio::ip::tcp::socket socket_;
  std::string peer_;
  FrameParser parser_;
  OnMessage on_message_;
  OnClose on_close_;
  std::deque<Bytes> queue_;
  size_t queued_ = 0;
  size_t in_flight_ = 0;  // buffers of the queue's front being written
  bool writing_ = false;
  bool closed_ = false;
  bool detached_ = false;
  bool close_after_send_ = false;
  bool overflow_ = false;
  bool received_ = false;
};

std::string EndpointText(const asio::ip::tcp::endpoint& ep);

}  // namespace zelt::engine
