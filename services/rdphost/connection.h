// One client connection, from the accepted socket to its end, on a thread of its own: the
// FreeRDP peer (TLS only, RemoteApp only), the login through PAM in PostConnect, the user's
// session and X view, the RemoteApp channel read by our own bounded reader, and the program the
// exec order names. HostContext is shared by every connection and thread-safe where it says so.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "platform/windows_path.h"
#include "services/rdphost/update_sink.h"
#include "services/rdphost/user_session.h"
#include "services/tunneld/login_throttle.h"

namespace zelt::rdphost {

struct HostOptions {
  std::string pam_service = "zelt-rdphost";
  std::string certificate_file, key_file;
  std::string runtime_root = "/run/zelt-rdphost";
  std::chrono::milliseconds login_timeout{15000};  // accept to a logged-in, active client
  std::chrono::milliseconds login_failure_delay{2000};
  std::chrono::milliseconds grace{0};            // after a disconnect, before the program ends
  std::chrono::milliseconds window_settle{500};  // a program between two windows is not done
  size_t max_channel_bytes = 256 * 1024;         // one channel message, reassembled
  PixelCodec codec = PixelCodec::kPlanar;
  platform::DriveMap drives;
  bool verbose = false;
};

struct HostContext {
  explicit HostContext(HostOptions o) : options(std::move(o)), sessions(options.runtime_root) {}
  HostOptions options;
  SessionTable sessions;
  std::function<void(const std::string&)> log;
  std::mutex throttle_mutex;
  tunneld::LoginThrottle throttle;  // guarded by throttle_mutex
};

// What the connection tells its listener: set once the user is logged in, so the login deadline
// watchdog leaves it alone.
struct ConnectionState {
  std::atomic<bool> logged_in{false};
};

// Runs the connection to its end; takes ownership of `fd`.
void RunConnection(int fd, const std::string& address, HostContext* host, ConnectionState* state);

}  // namespace zelt::rdphost
