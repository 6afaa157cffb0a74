// A local listener added with pgTunnelConnectAdd and the streams it accepted. The Node owns
// its mappings (shared with their pending handlers); everything runs on the Node's io thread.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/net/listener.h"
#include "engine/net/stream_pipe.h"

namespace zelt::engine {

class Node;

class Mapping : public std::enable_shared_from_this<Mapping> {
 public:
  Mapping(Node* node, std::string peer, std::string target);

  // Listens on the local address; the error of the listen sequence, if any.
  std::error_code Listen(const asio::ip::tcp::endpoint& endpoint);
  asio::ip::tcp::endpoint local_endpoint() const { return listener_.local_endpoint(); }
  // Hands every accepted connection to the Node as a new stream.
  void Start();
  // Closes the listener, the connections still being set up and every stream.
  void Close();

  const std::string& peer() const { return peer_; }
  const std::string& target() const { return target_; }
  bool closed() const { return closed_; }

  // A local connection whose stream is being set up; closed with the mapping.
  void AddWaiting(const std::shared_ptr<asio::ip::tcp::socket>& local);
  void RemoveWaiting(const std::shared_ptr<asio::ip::tcp::socket>& local);
  // The stream is set up: pipe the local connection and the remote one. `*counter` counts
  // the Node's streams and is decremented when the pipe ends.
  void AddPipe(std::shared_ptr<asio::ip::tcp::socket> local, asio::ip::tcp::socket remote,
               size_t* counter);

 private:
  Node* node_;
  const std::string peer_, target_;
  Listener listener_;
  std::set<std::shared_ptr<asio::ip::tcp::socket>> waiting_;
  std::map<uint64_t, std::shared_ptr<StreamPipe>> pipes_;
  uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace zelt::engine
