#include "services/rdphost/window_orders.h"

#include "services/rdphost/rail_pdu.h"

namespace zelt::rdphost {
namespace {

constexpr uint8_t kWindowOrderControl = 0x02 | (0x0B << 2);  // secondary, window order type

struct Writer {
  std::vector<uint8_t> out;
  void U8(uint8_t v) { out.push_back(v); }
  void U16(uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Rect(uint32_t w, uint32_t h) {
    U16(0);
    U16(0);
    U16(static_cast<uint16_t>(w));
    U16(static_cast<uint16_t>(h));
  }
};

std::vector<uint8_t> Finish(Writer& w, uint32_t fields, uint32_t id) {
  // Header: control byte, order size (whole order), fields, window id.
  std::vector<uint8_t> out;
  size_t size = 11 + w.out.size();
  if (size > 0xFFFF) return {};
  Writer h;
  h.U8(kWindowOrderControl);
  h.U16(static_cast<uint16_t>(size));
  h.U32(fields);
  h.U32(id);
  h.out.insert(h.out.end(), w.out.begin(), w.out.end());
  return h.out;
}

}  // namespace

std::vector<uint8_t> EncodeWindowState(const WindowState& win, bool is_new) {
  uint32_t fields = kOrderTypeWindow | kFieldOwner | kFieldStyle | kFieldShow | kFieldTitle |
                    kFieldClientOffset | kFieldClientSize | kFieldWindowOffset | kFieldClientDelta |
                    kFieldWindowSize | kFieldWindowRects | kFieldVisibleOffset | kFieldVisibility;
  if (is_new) fields |= kOrderStateNew;
  uint32_t w = win.width > 0x7FFF ? 0x7FFF : win.width;
  uint32_t h = win.height > 0x7FFF ? 0x7FFF : win.height;
  Writer b;
  // Field order is fixed by the protocol, not by the flag values.
  b.U32(win.owner);
  b.U32(win.style);
  b.U32(win.ex_style);
  b.U8(win.show);
  std::vector<uint8_t> title = Utf8ToUtf16Le(win.title);
  if (title.size() > 520) title.resize(520);
  b.U16(static_cast<uint16_t>(title.size()));
  b.out.insert(b.out.end(), title.begin(), title.end());
  b.I32(win.x);  // client area offset
  b.I32(win.y);
  b.U32(w);  // client area size
  b.U32(h);
  b.I32(win.x);  // window offset
  b.I32(win.y);
  b.I32(0);  // client delta: no decorations of our own
  b.I32(0);
  b.U32(w);  // window size
  b.U32(h);
  b.U16(1);  // window rects
  b.Rect(w, h);
  b.I32(win.x);  // visible offset
  b.I32(win.y);
  b.U16(1);  // visibility rects
  b.Rect(w, h);
  return Finish(b, fields, win.id);
}

std::vector<uint8_t> EncodeWindowDelete(uint32_t id) {
  Writer b;
  return Finish(b, kOrderTypeWindow | kOrderStateDeleted, id);
}

std::vector<uint8_t> EncodeWindowIcon(uint32_t id, bool big, uint32_t width, uint32_t height,
                                      const std::vector<uint32_t>& argb) {
  if (width == 0 || height == 0 || width > 256 || height > 256) return {};
  if (argb.size() < static_cast<size_t>(width) * height) return {};
  // Colour rows are 4-byte pixels; mask rows 1 bit per pixel, padded to 4 bytes as clients read
  // them, all zero: the alpha channel carries the shape.
  size_t color_bytes = static_cast<size_t>(width) * height * 4;
  size_t mask_stride = ((width + 31) / 32) * 4;
  size_t mask_bytes = mask_stride * height;
  if (11 + 12 + color_bytes + mask_bytes > 0xFFFF) return {};
  Writer b;
  b.U16(0);    // cache entry
  b.U8(0xFF);  // cache id: not cached
  b.U8(32);    // bits per pixel
  b.U16(static_cast<uint16_t>(width));
  b.U16(static_cast<uint16_t>(height));
  b.U16(static_cast<uint16_t>(mask_bytes));
  b.U16(static_cast<uint16_t>(color_bytes));
  b.out.insert(b.out.end(), mask_bytes, 0);
  for (uint32_t row = height; row-- > 0;) {  // bottom-up, as device-independent bitmaps are
    for (uint32_t x = 0; x < width; ++x) b.U32(argb[static_cast<size_t>(row) * width + x]);
  }
  return Finish(b, kOrderTypeWindow | kOrderIcon | (big ? kFieldIconBig : 0), id);
}

}  // namespace zelt::rdphost
