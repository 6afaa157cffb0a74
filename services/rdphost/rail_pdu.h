// The RemoteApp (RAIL) virtual channel as bytes: a bounded reader that cuts the client's channel
// data into orders and decodes the ones the host acts on, and the encoders of the few orders the
// host sends. Pure and stateless apart from the reader's buffer; one connection thread owns a
// reader. Nothing here trusts a length field: every order is checked against its own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelt::rdphost {

// Order types on the channel.
enum RailOrderType : uint16_t {
  kRailExec = 0x0001,
  kRailActivate = 0x0002,
  kRailSysparam = 0x0003,
  kRailSyscommand = 0x0004,
  kRailHandshake = 0x0005,
  kRailNotifyEvent = 0x0006,
  kRailWindowMove = 0x0008,
  kRailLocalMoveSize = 0x0009,
  kRailMinMaxInfo = 0x000A,
  kRailClientStatus = 0x000B,
  kRailSysmenu = 0x000C,
  kRailLangbarInfo = 0x000D,
  kRailGetAppIdReq = 0x000E,
  kRailHandshakeEx = 0x0013,
  kRailExecResult = 0x0080,
};

// Results of an exec order, as the client knows them.
enum RailExecResult : uint16_t {
  kExecOk = 0,
  kExecHookNotLoaded = 1,
  kExecDecodeFailed = 2,
  kExecNotInAllowList = 3,
  kExecFileNotFound = 5,
  kExecFail = 6,
  kExecSessionLocked = 7,
};

// System commands of a syscommand order.
enum RailSysCommand : uint16_t {
  kScSize = 0xF000,
  kScMove = 0xF010,
  kScMinimize = 0xF020,
  kScMaximize = 0xF030,
  kScClose = 0xF060,
  kScKeyMenu = 0xF100,
  kScRestore = 0xF120,
};

// One decoded client order. Fields not used by `type` stay zero or empty.
struct RailOrder {
  uint16_t type = 0;
  uint32_t window_id = 0;
  uint32_t value = 0;    // handshake build, client status flags, sysparam id, exec flags
  uint16_t command = 0;  // syscommand
  bool enabled = false;  // activate
  int16_t left = 0, top = 0, right = 0, bottom = 0;  // window move, sysmenu (left/top)
  std::string program, working_dir, arguments;       // exec, UTF-8
};

// Longest order the host accepts; real clients stay far below (an exec order is < 1600 bytes).
inline constexpr size_t kMaxRailOrderBytes = 8192;

class RailReader {
 public:
  // Appends channel bytes. False when the buffered bytes would pass `limit` (the client sends
  // faster than the host reads, or announces an order that never ends).
  bool Feed(const uint8_t* data, size_t size, size_t limit = 4 * kMaxRailOrderBytes);
  enum class Next { kOrder, kNeedMore, kBad };
  // The next whole order. kBad means the channel is out of step (a length below the header or
  // above kMaxRailOrderBytes, or an order too short for its type); the connection should end.
  Next Take(RailOrder* order, std::string* why);
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
};

// Decodes one whole order (header included); false with a reason when it does not fit its type.
bool DecodeRailOrder(const uint8_t* data, size_t size, RailOrder* order, std::string* why);

// Server orders.
std::vector<uint8_t> EncodeHandshake(uint32_t build_number);
std::vector<uint8_t> EncodeExecResult(uint16_t flags, uint16_t result, uint32_t raw_result,
                                      const std::string& program);
std::vector<uint8_t> EncodeMinMaxInfo(uint32_t window_id, int16_t max_width, int16_t max_height,
                                      int16_t max_x, int16_t max_y, int16_t min_track_width,
                                      int16_t min_track_height, int16_t max_track_width,
                                      int16_t max_track_height);

// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* data, size_t bytes);
// UTF-8 to UTF-16LE bytes; invalid sequences become U+FFFD.
std::vector<uint8_t> Utf8ToUtf16Le(const std::string& text);

}  // namespace zelt::rdphost
