// Pipes the bytes of two connected TCP sockets both ways until both directions have ended,
// passing a half-close on. Used by the engine (local <-> peer) and by zelt-tunneld (relay).
// Bytes move with splice() through a kernel pipe made when the first byte arrives, so they are
// never copied to user space; without a pipe (out of descriptors) a buffer that exists only
// while bytes flow takes its place. Idle streams cost their sockets and no user memory. All
// methods run on the io_context's single thread, except Close(), which posts.
#pragma once

#include <array>
#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>

namespace zelt::engine {

class StreamPipe : public std::enable_shared_from_this<StreamPipe> {
 public:
  using Done = std::function<void()>;
  static constexpr size_t kBufferSize = 256 * 1024;
  static constexpr size_t kPipeSize = 1024 * 1024;

  // `a_pending` is written to b before anything read from a (bytes that arrived with a
  // handshake), and `b_pending` to a.
  static std::shared_ptr<StreamPipe> Start(asio::ip::tcp::socket a, asio::ip::tcp::socket b,
                                           std::string a_pending, std::string b_pending, Done done);
  ~StreamPipe();
  // Closes both sockets; the done function still runs once.
  void Close();

 private:
  struct Dir {
    asio::ip::tcp::socket* from;
    asio::ip::tcp::socket* to;
    std::unique_ptr<char[]> buf;
    std::string pending;
    bool ended = false;
    int pipe_r = -1, pipe_w = -1;
    size_t in_pipe = 0;  // bytes read into the pipe and not yet written out
    bool copy = false;   // no pipe could be made: copy through `buf`
  };

  StreamPipe(asio::ip::tcp::socket a, asio::ip::tcp::socket b, Done done);
  void Begin(Dir& d);
  void WaitRead(Dir& d);
  void ReadNow(Dir& d);
  void Pump(Dir& d);
  void EndOfInput(Dir& d);
  static void ClosePipe(Dir& d);
  void Fail();
  void Finish();

  asio::ip::tcp::socket a_, b_;
  std::array<Dir, 2> dirs_;
  Done done_;
  bool finished_ = false;
};

// Classification of a textual IP address.
bool IsLoopbackAddress(const std::string& ip);
bool IsPrivateAddress(const std::string& ip);  // RFC 1918, link-local, loopback, ULA

// Raises the open-file limit to its hard limit, so thousands of streams fit.
void RaiseFileLimit();

}  // namespace zelt::engine
