/*
 * Sends RemoteApp window orders and pixels into a FreeRDP connection. ProbeWindowOrders must run
 * first to choose the mode: the library's own window writers on 3.11 and later, this host's
 * encoded orders injected into the library's pending update on exactly 3.10.3, or none, in which
 * case Window, Delete and Icon return false. Every send is bracketed by BeginPaint and EndPaint.
 * Pixels clips to the desktop, then either cuts planar-compressed tiles into batched bitmap
 * updates or falls back to bottom-up raw surface bits. bytes_out_ adds up payloads plus fixed
 * per-command header estimates.
 */
#include "services/rdphost/update_sink.h"

#include <freerdp/codec/color.h>
#include <freerdp/codec/planar.h>
#include <freerdp/freerdp.h>
#include <freerdp/update.h>
#include <freerdp/window.h>
#include <winpr/stream.h>

#include <algorithm>
#include <cstring>

#include "services/rdphost/rail_pdu.h"

namespace zelt::rdphost {
namespace {

// The private update state of FreeRDP 3.10.3 (libfreerdp/core/update.h), up to the fields used.
// Valid for that exact version only; ProbeWindowOrders checks it before any use.
struct UpdateInternal3103 {
  // Must stay the first member, because the library's rdpUpdate pointer is reinterpreted as this
  // struct.
  rdpUpdate common;
  wLog* log;
  BOOL dump_rfx;
  BOOL play_rfx;
  void* pcap_rfx;
  BOOL initialState;
  BOOL asynchronous;
  void* proxy;
  void* queue;
  // The pending orders stream. It is non-null only between BeginPaint and EndPaint.
  wStream* us;
  // The order count of the pending update. Each injected order must raise it, or EndPaint would
  // not count the order.
  UINT16 numberOrders;
  // Where the two-byte order count sits in the stream. Right after BeginPaint, the position must
  // equal this plus 2.
  size_t offsetOrders;
  BOOL combineUpdates;
};

// The encoder in window_orders.h uses its own flag constants. This check stops the build if they
// differ from the library's values.
static_assert(kFieldTitle == WINDOW_ORDER_FIELD_TITLE && kFieldOwner == WINDOW_ORDER_FIELD_OWNER &&
              kFieldVisibility == WINDOW_ORDER_FIELD_VISIBILITY &&
              kOrderStateNew == WINDOW_ORDER_STATE_NEW && kOrderIcon == WINDOW_ORDER_ICON &&
              kFieldClientSize == WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE);

// Orders go out in updates well under the fast-path fragment size.
constexpr size_t kOrdersBudget = 0x3000;
// The planar tile size. The planar context is created for tiles no larger than this.
constexpr int kTileWidth = 64, kTileHeight = 32;
// The most compressed tile bytes one bitmap update may carry before the batch is flushed.
constexpr size_t kUpdateBudget = 15000;

// Compares the version of the library loaded at run time, exactly, all three parts.
bool IsVersion(int major, int minor, int revision) {
  int a = 0, b = 0, c = 0;
  freerdp_get_version(&a, &b, &c);
  return a == major && b == minor && c == revision;
}

// A higher major version passes whatever its minor is, so 4.0 passes AtLeast(3, 11).
bool AtLeast(int major, int minor) {
  int a = 0, b = 0, c = 0;
  freerdp_get_version(&a, &b, &c);
  return a > major || (a == major && b >= minor);
}

// The state's title and rectangle pointers point into *title and *rect, so both must outlive the
// WindowCreate or WindowUpdate call that reads the state.
void FillLibraryState(const WindowState& w, WINDOW_STATE_ORDER* s, RECTANGLE_16* rect,
                      std::vector<uint8_t>* title) {
  *title = Utf8ToUtf16Le(w.title);
  // Caps the title at 520 bytes, which is 260 UTF-16 units. The length stays even, so no unit is
  // cut in half.
  if (title->size() > 520) title->resize(520);
  rect->left = 0;
  rect->top = 0;
  // Sizes are clamped to 0x7FFF, so a width of 40000 is sent as 32767.
  rect->right = static_cast<UINT16>(std::min<uint32_t>(w.width, 0x7FFF));
  rect->bottom = static_cast<UINT16>(std::min<uint32_t>(w.height, 0x7FFF));
  s->ownerWindowId = w.owner;
  s->style = w.style;
  s->extendedStyle = w.ex_style;
  s->showState = w.show;
  s->titleInfo.length = static_cast<UINT16>(title->size());
  s->titleInfo.string = title->data();
  // The client, window and visible offsets all take the window's position, and the client area
  // equals the window size.
  s->clientOffsetX = s->windowOffsetX = s->visibleOffsetX = w.x;
  s->clientOffsetY = s->windowOffsetY = s->visibleOffsetY = w.y;
  s->clientAreaWidth = s->windowWidth = rect->right;
  s->clientAreaHeight = s->windowHeight = rect->bottom;
  // One window rectangle and one visibility rectangle, both covering the whole window from its
  // origin.
  s->numWindowRects = s->numVisibilityRects = 1;
  s->windowRects = s->visibilityRects = rect;
}

}  // namespace

// If the planar context cannot be made, the sink quietly falls back to raw surface bits.
UpdateSink::UpdateSink(rdpContext* context, PixelCodec codec) : context_(context), codec_(codec) {
  if (codec_ == PixelCodec::kPlanar) {
    DWORD flags = PLANAR_FORMAT_HEADER_RLE;
    // When the settings allow skipping alpha, the NA header flag tells the encoder to leave the
    // alpha plane out.
    if (freerdp_settings_get_bool(context_->settings, FreeRDP_DrawAllowSkipAlpha)) {
      flags |= PLANAR_FORMAT_HEADER_NA;
    }
    planar_ = freerdp_bitmap_planar_context_new(flags, kTileWidth, kTileHeight);
    if (!planar_) codec_ = PixelCodec::kRaw;
  }
}

UpdateSink::~UpdateSink() {
  if (planar_) freerdp_bitmap_planar_context_free(planar_);
}

bool UpdateSink::ProbeWindowOrders(std::string* why) {
  rdpUpdate* update = context_->update;
  // No layout check is needed here, because the library's own window writers are used.
  if (AtLeast(3, 11)) {
    mode_ = Mode::kLibrary;
    return true;
  }
  if (!IsVersion(3, 10, 3)) {
    int a = 0, b = 0, c = 0;
    freerdp_get_version(&a, &b, &c);
    *why = "FreeRDP " + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) +
           " cannot send RemoteApp window orders (3.10.3 or 3.11 and later can)";
    return false;
  }
  // Valid only on 3.10.3, whose private update state begins with rdpUpdate.
  auto* internal = reinterpret_cast<UpdateInternal3103*>(update);
  // Outside a paint there must be no pending stream. A stream already present would mean the
  // layout or state differs.
  if (internal->us != nullptr || !update->BeginPaint || !update->EndPaint) {
    *why = "the update stream is not in the expected state";
    return false;
  }
  if (!update->BeginPaint(context_)) return *why = "BeginPaint failed", false;
  // A trial BeginPaint must yield an empty combined update whose position is just past the order
  // count at offsetOrders. EndPaint must then clear the stream. Any mismatch refuses the
  // own-writer mode.
  bool sound = internal->us != nullptr && internal->numberOrders == 0 &&
               internal->combineUpdates == TRUE &&
               Stream_GetPosition(internal->us) == internal->offsetOrders + 2 &&
               Stream_Capacity(internal->us) >= Stream_GetPosition(internal->us);
  update->EndPaint(context_);
  sound = sound && internal->us == nullptr;
  if (!sound) {
    *why = "the update layout of FreeRDP 3.10.3 is not what the host expects";
    return false;
  }
  mode_ = Mode::kOwnWriter;
  return true;
}

// Opens the library's pending update with BeginPaint, appends the encoded bytes, and raises the
// order count so that EndPaint sends them as part of that update.
bool UpdateSink::WriteOwnOrder(const std::vector<uint8_t>& order) {
  if (order.empty()) return false;
  rdpUpdate* update = context_->update;
  auto* internal = reinterpret_cast<UpdateInternal3103*>(update);
  if (!update->BeginPaint(context_) || !internal->us) return false;
  wStream* s = internal->us;
  // Keeps the update under kOrdersBudget plus 64 bytes. At position 12000, a 300-byte order passes
  // (12300 < 12352), but a 400-byte order is refused.
  bool ok = Stream_GetPosition(s) + order.size() < kOrdersBudget + 64 &&
            Stream_EnsureRemainingCapacity(s, order.size());
  if (ok) {
    Stream_Write(s, order.data(), order.size());
    internal->numberOrders++;
    bytes_out_ += order.size();
  }
  // EndPaint runs even when the write was refused, so every BeginPaint is closed.
  return update->EndPaint(context_) && ok;
}

bool UpdateSink::Window(const WindowState& window, bool is_new) {
  if (mode_ == Mode::kOwnWriter) return WriteOwnOrder(EncodeWindowState(window, is_new));
  if (mode_ != Mode::kLibrary) return false;
  WINDOW_ORDER_INFO info{};
  info.windowId = window.id;
  // Every field is flagged, so an update resends the whole window state, not only what changed.
  info.fieldFlags = kOrderTypeWindow | kFieldOwner | kFieldStyle | kFieldShow | kFieldTitle |
                    kFieldClientOffset | kFieldClientSize | kFieldWindowOffset | kFieldClientDelta |
                    kFieldWindowSize | kFieldWindowRects | kFieldVisibleOffset | kFieldVisibility |
                    (is_new ? kOrderStateNew : 0);
  WINDOW_STATE_ORDER state{};
  RECTANGLE_16 rect{};
  // Holds the UTF-16 title that state.titleInfo points into.
  std::vector<uint8_t> title;
  FillLibraryState(window, &state, &rect, &title);
  rdpUpdate* update = context_->update;
  if (!update->BeginPaint(context_)) return false;
  bool ok = is_new ? update->window->WindowCreate(context_, &info, &state)
                   : update->window->WindowUpdate(context_, &info, &state);
  return update->EndPaint(context_) && ok;
}

bool UpdateSink::Delete(uint32_t id) {
  if (mode_ == Mode::kOwnWriter) return WriteOwnOrder(EncodeWindowDelete(id));
  if (mode_ != Mode::kLibrary) return false;
  WINDOW_ORDER_INFO info{};
  info.windowId = id;
  info.fieldFlags = kOrderTypeWindow | kOrderStateDeleted;
  rdpUpdate* update = context_->update;
  if (!update->BeginPaint(context_)) return false;
  bool ok = update->window->WindowDelete(context_, &info);
  return update->EndPaint(context_) && ok;
}

bool UpdateSink::Icon(uint32_t id, uint32_t width, uint32_t height,
                      const std::vector<uint32_t>& argb) {
  // Icons small enough for one update; the library path sends them with its own writer.
  std::vector<uint8_t> order = EncodeWindowIcon(id, false, width, height, argb);
  // The order is encoded before the mode is checked, so the size limit applies to both modes. The
  // library mode then takes its colour bits from this encoding.
  if (order.empty() || order.size() > kOrdersBudget) return false;
  if (mode_ == Mode::kOwnWriter) return WriteOwnOrder(order);
  if (mode_ != Mode::kLibrary) return false;
  // An all-zero AND mask whose rows are padded to 32 bits. A 48x48 icon gives ((48+31)/32)*4*48 =
  // 384 bytes.
  size_t mask_bytes = ((width + 31) / 32) * 4 * height;
  std::vector<uint8_t> mask(mask_bytes, 0);
  // Copies the last width*height*4 bytes of the encoded order as the colour bits.
  std::vector<uint8_t> color(order.end() - static_cast<std::ptrdiff_t>(width * height * 4),
                             order.end());
  ICON_INFO icon{};
  icon.cacheEntry = 0;
  icon.cacheId = 0xFF;
  icon.bpp = 32;
  icon.width = width;
  icon.height = height;
  icon.cbBitsMask = static_cast<UINT32>(mask.size());
  icon.cbBitsColor = static_cast<UINT32>(color.size());
  icon.bitsMask = mask.data();
  icon.bitsColor = color.data();
  WINDOW_ICON_ORDER icon_order{&icon};
  WINDOW_ORDER_INFO info{};
  info.windowId = id;
  info.fieldFlags = kOrderTypeWindow | kOrderIcon;
  rdpUpdate* update = context_->update;
  if (!update->BeginPaint(context_)) return false;
  bool ok = update->window->WindowIcon(context_, &info, &icon_order);
  return update->EndPaint(context_) && ok;
}

bool UpdateSink::Pixels(const Rect& where, const uint8_t* data, size_t stride,
                        const Rect& desktop) {
  Rect r = Intersect(where, desktop);
  if (r.empty()) return true;
  // Moves data to the clipped rectangle's first pixel, at 4 bytes per pixel. If where.x is -8 and
  // the desktop starts at 0, r.x - where.x is 8, so data moves 32 bytes.
  data += static_cast<size_t>(r.y - where.y) * stride + static_cast<size_t>(r.x - where.x) * 4;
  return codec_ == PixelCodec::kPlanar ? SendPlanar(r, data, stride) : SendRaw(r, data, stride);
}

bool UpdateSink::SendRaw(const Rect& r, const uint8_t* data, size_t stride) {
  // Strips of whole rows under 64 KB, each bottom-up.
  size_t row_bytes = static_cast<size_t>(r.width) * 4;
  // For a 1920-wide rectangle, row_bytes is 7680, so 65535/7680 gives 8 rows per strip, or 61440
  // bytes.
  int rows_per_strip = std::max<int>(1, static_cast<int>((64 * 1024 - 1) / row_bytes));
  if (row_bytes > 64 * 1024 - 1) return false;  // wider than any desktop the host serves
  std::vector<uint8_t> strip;
  for (int top = 0; top < r.height; top += rows_per_strip) {
    int rows = std::min(rows_per_strip, r.height - top);
    strip.resize(row_bytes * static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      // Rows are copied in reverse, so row 0 of the strip is its lowest source row. That gives the
      // bottom-up order the surface bits need.
      const uint8_t* src = data + static_cast<size_t>(top + rows - 1 - i) * stride;
      std::memcpy(strip.data() + row_bytes * static_cast<size_t>(i), src, row_bytes);
    }
    SURFACE_BITS_COMMAND cmd{};
    cmd.cmdType = CMDTYPE_STREAM_SURFACE_BITS;
    cmd.destLeft = static_cast<UINT32>(r.x);
    cmd.destTop = static_cast<UINT32>(r.y + top);
    cmd.destRight = static_cast<UINT32>(r.x + r.width);
    cmd.destBottom = static_cast<UINT32>(r.y + top + rows);
    cmd.bmp.bpp = 32;
    cmd.bmp.codecID = 0;
    cmd.bmp.width = static_cast<UINT16>(r.width);
    cmd.bmp.height = static_cast<UINT16>(rows);
    cmd.bmp.bitmapDataLength = static_cast<UINT32>(strip.size());
    cmd.bmp.bitmapData = strip.data();
    if (!context_->update->SurfaceBits(context_, &cmd)) return false;
    // 22 bytes per command are counted as header in the byte estimate.
    bytes_out_ += strip.size() + 22;
  }
  return true;
}

bool UpdateSink::SendPlanar(const Rect& r, const uint8_t* data, size_t stride) {
  std::vector<BITMAP_DATA> batch;
  std::vector<std::vector<uint8_t>> buffers;
  size_t batch_bytes = 0;
  // Sends the batch as one bitmap update. buffers owns the encoded bytes that the batch entries
  // point to, so it is cleared only after the send. The estimate adds 26 header bytes per
  // rectangle.
  auto flush = [&]() {
    if (batch.empty()) return true;
    BITMAP_UPDATE update{};
    update.number = static_cast<UINT32>(batch.size());
    update.rectangles = batch.data();
    bool ok = context_->update->BitmapUpdate(context_, &update);
    bytes_out_ += batch_bytes + 26 * batch.size();
    batch.clear();
    buffers.clear();
    batch_bytes = 0;
    return ok;
  };
  batch.reserve(64);
  buffers.reserve(64);
  for (int ty = 0; ty < r.height; ty += kTileHeight) {
    for (int tx = 0; tx < r.width; tx += kTileWidth) {
      // Tiles at the right and bottom edges are smaller. A width of 150 gives tiles 64, 64 and 22
      // pixels wide.
      int w = std::min(kTileWidth, r.width - tx), h = std::min(kTileHeight, r.height - ty);
      const uint8_t* src = data + static_cast<size_t>(ty) * stride + static_cast<size_t>(tx) * 4;
      // Flushing before SendRaw sends the batched tiles first.
      if (w < 4 || h < 4) {
        // Slivers the planar encoder does not take go uncompressed.
        if (!flush() || !SendRaw({r.x + tx, r.y + ty, w, h}, src, stride)) return false;
        continue;
      }
      // A tile of its own with an opaque alpha byte (the X server leaves it zero).
      tile_.resize(static_cast<size_t>(w) * h * 4);
      for (int y = 0; y < h; ++y) {
        std::memcpy(tile_.data() + static_cast<size_t>(y) * w * 4, src + y * stride,
                    static_cast<size_t>(w) * 4);
        for (int x = 0; x < w; ++x) tile_[(static_cast<size_t>(y) * w + x) * 4 + 3] = 0xFF;
      }
      // The output buffer is the raw size plus 1024 bytes. A null result, a zero size or a size
      // above the buffer sends the tile raw instead.
      std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4 + 1024);
      UINT32 size = static_cast<UINT32>(out.size());
      BYTE* encoded = freerdp_bitmap_compress_planar(planar_, tile_.data(), PIXEL_FORMAT_BGRA32,
                                                     static_cast<UINT32>(w), static_cast<UINT32>(h),
                                                     static_cast<UINT32>(w * 4), out.data(), &size);
      if (!encoded || size == 0 || size > out.size()) {
        if (!flush() || !SendRaw({r.x + tx, r.y + ty, w, h}, src, stride)) return false;
        continue;
      }
      out.resize(size);
      // Flushes first when adding this tile, plus 64 bytes of margin, would pass kUpdateBudget.
      if (batch_bytes + size + 64 > kUpdateBudget && !flush()) return false;
      BITMAP_DATA b{};
      b.destLeft = static_cast<UINT32>(r.x + tx);
      b.destTop = static_cast<UINT32>(r.y + ty);
      // Bitmap rectangles are inclusive, so a 64-wide tile at x 0 ends at 63.
      b.destRight = static_cast<UINT32>(r.x + tx + w - 1);
      b.destBottom = static_cast<UINT32>(r.y + ty + h - 1);
      b.width = static_cast<UINT32>(w);
      b.height = static_cast<UINT32>(h);
      b.bitsPerPixel = 32;
      b.compressed = TRUE;
      b.bitmapLength = size;
      b.cbCompMainBodySize = size;
      b.cbScanWidth = static_cast<UINT32>(w * 4);
      b.cbUncompressedSize = static_cast<UINT32>(w * h * 4);
      // Moving a vector keeps its heap block, so the data pointer taken next stays valid when
      // buffers grows and moves its elements.
      buffers.push_back(std::move(out));
      b.bitmapDataStream = buffers.back().data();
      batch.push_back(b);
      batch_bytes += size;
    }
  }
  // Sends the last, partly filled batch.
  return flush();
}

}  // namespace zelt::rdphost
