// What the connection sends in the graphics update stream: RemoteApp window orders and pixels.
//
// Window orders: FreeRDP 3.10.3 writes none of them (its flush check fails whenever no flush is
// due, and its writer leaves out title, offsets and sizes); 3.11.0 fixed both. On 3.11 and later
// the library's own writers are used. On exactly 3.10.3 our own encoder (window_orders.h) writes
// the orders into the library's pending orders update between BeginPaint and EndPaint, reaching
// it through that version's private layout; a check at start (BeginPaint must leave an update
// whose position and order count are what that layout says, EndPaint must clear it) guards the
// layout, and any other version, or a failed check, means no RemoteApp windows and a logged
// refusal instead of a corrupt stream.
//
// Pixels: the planar codec of the library (lossless RDP 6 bitmap compression, which every RDP
// client decodes, so the client's window matches the program's pixels exactly and no codec
// needs to be negotiated), in bitmap updates of 64x32 tiles; uncompressed 32-bit surface bits
// (bottom-up, strips under 64 KB) as the fallback, chosen by --codec raw. Always clipped to the
// client's desktop.
//
// One connection thread owns a sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/rdphost/window_orders.h"
#include "services/rdphost/x_view.h"

typedef struct rdp_context rdpContext;
typedef struct S_BITMAP_PLANAR_CONTEXT BITMAP_PLANAR_CONTEXT;

namespace zelt::rdphost {

enum class PixelCodec { kPlanar, kRaw };

class UpdateSink {
 public:
  UpdateSink(rdpContext* context, PixelCodec codec);
  ~UpdateSink();
  UpdateSink(const UpdateSink&) = delete;
  UpdateSink& operator=(const UpdateSink&) = delete;

  // Whether window orders can be sent with this library; `why` says why not.
  bool ProbeWindowOrders(std::string* why);

  bool Window(const WindowState& window, bool is_new);
  bool Delete(uint32_t id);
  bool Icon(uint32_t id, uint32_t width, uint32_t height, const std::vector<uint32_t>& argb);
  // `where` is clipped to `desktop`.
  bool Pixels(const Rect& where, const uint8_t* data, size_t stride, const Rect& desktop);

  uint64_t bytes_out() const { return bytes_out_; }

 private:
  enum class Mode { kNone, kOwnWriter, kLibrary };
  bool WriteOwnOrder(const std::vector<uint8_t>& order);
  bool SendPlanar(const Rect& r, const uint8_t* data, size_t stride);
  bool SendRaw(const Rect& r, const uint8_t* data, size_t stride);

  rdpContext* context_;
  PixelCodec codec_;
  Mode mode_ = Mode::kNone;
  BITMAP_PLANAR_CONTEXT* planar_ = nullptr;
  std::vector<uint8_t> tile_, encoded_;
  uint64_t bytes_out_ = 0;
};

}  // namespace zelt::rdphost
