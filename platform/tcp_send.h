// One-shot TCP send, the stand-in for the Winsock sequence of the proxy probe: resolve (IPv4),
// connect to each address in turn, send a buffer whole, shut the sending side and close.
// Stateless; any thread may call.
#pragma once

#include <functional>
#include <string>

namespace zelt::platform {

enum class TcpSendStep {
  kResolveFailed,   // the host and port could not be resolved
  kSocketFailed,    // no socket could be opened
  kConnectFailed,   // one address refused or timed out (reported per address)
  kNoAddressLeft,   // every address failed to connect
  kSendFailed,      // the connection broke while sending
  kSent,            // the whole buffer was sent
  kShutdownFailed,  // sent, but the sending side could not be shut down
};

// Returns true when the data was sent and the connection shut down. `on_step` hears every step
// above in order (kConnectFailed once per failed address). A limit of 0 means none.
bool TcpSendOnce(const std::string& host, const std::string& port, const std::string& data,
                 int connect_timeout_ms, int send_timeout_ms,
                 const std::function<void(TcpSendStep)>& on_step);

}  // namespace zelt::platform
