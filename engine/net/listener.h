// A listening TCP socket and its accept loop, shared by the engine's local mappings, its
// tunnel port and zelt-tunneld. The owner holds the Listener and closes it before it goes;
// accepted sockets go to the owner's handler on the io_context's single thread, which is also
// the only thread that may call Start() and Close().
#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>
#include <system_error>

namespace zelt::engine {

class Listener {
 public:
  using OnAccept = std::function<void(asio::ip::tcp::socket)>;

  explicit Listener(asio::io_context& io);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Opens, binds (address reuse on, so a restart finds its port again) and listens.
  std::error_code Listen(const asio::ip::tcp::endpoint& endpoint);
  // Hands every accepted socket to `on_accept` until Close(). A failed accept (out of
  // descriptors and the like) is tried again after a short pause instead of spinning.
  void Start(OnAccept on_accept);
  void Close();
  bool is_open() const;
  asio::ip::tcp::endpoint local_endpoint() const;

 private:
  struct State;
  static void Accept(const std::shared_ptr<State>& state);

  // Shared with pending handlers, which may outlive this object until the io_context runs
  // them once more.
  std::shared_ptr<State> state_;
};

}  // namespace zelt::engine
