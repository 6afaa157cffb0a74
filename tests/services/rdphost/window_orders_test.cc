// The window orders the host writes itself: the header clients parse, every field in the order
// the protocol fixes, and icons in the shape clients decode.
#include "services/rdphost/window_orders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "services/rdphost/rail_pdu.h"

namespace zelt::rdphost {
namespace {

// Reads little-endian values from the encoded order through std::vector::at, so a read past the
// end throws and fails the test instead of reading outside the buffer.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  uint32_t U8() { return b.at(at++); }
  uint32_t U16() {
    uint32_t v = b.at(at) | (b.at(at + 1) << 8);
    at += 2;
    return v;
  }
  // A 32-bit field is read as its low 16 bits followed by its high 16 bits, matching the
  // little-endian layout of every field in the order.
  uint32_t U32() { return U16() | (U16() << 16); }
};

TEST(WindowOrders, NewWindowCarriesEveryFieldInProtocolOrder) {
  WindowState w;
  w.id = 0x400001;
  w.owner = 0x400000;
  w.style = kWsCaption | kWsVisible;
  w.ex_style = kWsExAppWindow;
  w.show = kShowNormal;
  w.title = "Zelt \xE4\xB8\xAD";
  w.x = -5;
  w.y = 30;
  w.width = 320;
  w.height = 240;
  // A new window and an update of the same window must encode identical bytes except for the
  // state-new flag, so one pass checks both.
  for (bool is_new : {true, false}) {
    SCOPED_TRACE(is_new);
    auto bytes = EncodeWindowState(w, is_new);
    Reader r{bytes};
    EXPECT_EQ(r.U8(), 0x2Eu);  // secondary order, window type
    // The length field counts the whole order, the header included.
    EXPECT_EQ(r.U16(), bytes.size());
    uint32_t fields = r.U32();
    EXPECT_EQ((fields & kOrderStateNew) != 0, is_new);
    EXPECT_TRUE(fields & kOrderTypeWindow);
    for (uint32_t f : {kFieldOwner, kFieldStyle, kFieldShow, kFieldTitle, kFieldClientOffset,
                       kFieldClientSize, kFieldWindowOffset, kFieldClientDelta, kFieldWindowSize,
                       kFieldWindowRects, kFieldVisibleOffset, kFieldVisibility}) {
      EXPECT_TRUE(fields & f) << std::hex << f;
    }
    EXPECT_EQ(r.U32(), w.id);
    EXPECT_EQ(r.U32(), w.owner);
    EXPECT_EQ(r.U32(), w.style);
    EXPECT_EQ(r.U32(), w.ex_style);
    EXPECT_EQ(r.U8(), w.show);
    // The title length is counted in bytes of UTF-16LE text, not in characters, so it is also the
    // distance to skip to reach the next field.
    uint32_t title_bytes = r.U16();
    EXPECT_EQ(Utf16LeToUtf8(bytes.data() + r.at, title_bytes), w.title);
    r.at += title_bytes;
    // The client area offset and size and the window offset and size all come from x, y, width and
    // height, and the client delta is always zero here.
    EXPECT_EQ(static_cast<int32_t>(r.U32()), -5);  // client area offset
    EXPECT_EQ(r.U32(), 30u);
    EXPECT_EQ(r.U32(), 320u);  // client area size
    EXPECT_EQ(r.U32(), 240u);
    EXPECT_EQ(static_cast<int32_t>(r.U32()), -5);  // window offset
    EXPECT_EQ(r.U32(), 30u);
    EXPECT_EQ(r.U32(), 0u);  // client delta
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 320u);  // window size
    EXPECT_EQ(r.U32(), 240u);
    // The single window rectangle is relative to the window: left 0, top 0, right 320, bottom 240.
    EXPECT_EQ(r.U16(), 1u);  // one window rectangle
    EXPECT_EQ(r.U16(), 0u);
    EXPECT_EQ(r.U16(), 0u);
    EXPECT_EQ(r.U16(), 320u);
    EXPECT_EQ(r.U16(), 240u);
    EXPECT_EQ(static_cast<int32_t>(r.U32()), -5);  // visible offset
    EXPECT_EQ(r.U32(), 30u);
    EXPECT_EQ(r.U16(), 1u);  // one visibility rectangle
    // The visibility rectangle's four 16-bit values are skipped; ending exactly at the size shows
    // no field is missing or extra.
    r.at += 8;
    EXPECT_EQ(r.at, bytes.size());
  }
}

TEST(WindowOrders, LongTitlesAreCutAndDeleteIsHeaderOnly) {
  WindowState w;
  w.id = 7;
  w.title = std::string(1000, 'x');
  w.width = w.height = 10;
  auto bytes = EncodeWindowState(w, true);
  Reader r{bytes};
  // Skips the order byte, length, fields, id, owner, the two style words and the show byte to land
  // on the title length.
  r.at = 1 + 2 + 4 + 4 + 4 + 8 + 1;
  // The 1000-character title is cut to 260 UTF-16 units, which is 520 bytes.
  EXPECT_EQ(r.U16(), 520u);

  auto del = EncodeWindowDelete(0x400001);
  // A delete carries only the header and the id, 1 + 2 + 4 + 4 = 11 bytes, with no window fields.
  ASSERT_EQ(del.size(), 11u);
  Reader d{del};
  d.at = 3;
  EXPECT_EQ(d.U32(), kOrderTypeWindow | kOrderStateDeleted);
  EXPECT_EQ(d.U32(), 0x400001u);
}

TEST(WindowOrders, IconsAreBottomUpWithAPaddedMask) {
  // 3x2: the first row red, the second blue.
  std::vector<uint32_t> argb = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000,
                                0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  auto bytes = EncodeWindowIcon(5, true, 3, 2, argb);
  Reader r{bytes};
  r.at = 3;
  EXPECT_EQ(r.U32(), kOrderTypeWindow | kOrderIcon | kFieldIconBig);
  EXPECT_EQ(r.U32(), 5u);
  EXPECT_EQ(r.U16(), 0u);    // cache entry
  EXPECT_EQ(r.U8(), 0xFFu);  // not cached
  EXPECT_EQ(r.U8(), 32u);    // bpp
  EXPECT_EQ(r.U16(), 3u);
  EXPECT_EQ(r.U16(), 2u);
  // The mask has one bit per pixel with rows padded: 3 bits round up to a 4-byte row, and 2 rows
  // make 8; the colour data is 3 * 2 * 4 = 24 bytes.
  uint32_t mask = r.U16(), color = r.U16();
  EXPECT_EQ(mask, 8u);  // two rows of 4 bytes
  EXPECT_EQ(color, 24u);
  r.at += mask;
  // After the mask, the blue row comes first; 8 bytes skip its other two pixels, and after the
  // first red pixel 8 bytes remain for the rest of the top row.
  EXPECT_EQ(r.U32(), 0xFF0000FFu);  // bottom row first
  r.at += 8;
  EXPECT_EQ(r.U32(), 0xFFFF0000u);
  EXPECT_EQ(r.at + 8, bytes.size());

  struct Bad {
    uint32_t w, h;
    size_t pixels;
  } bad[] = {{0, 2, 0}, {257, 1, 257}, {3, 2, 5}};
  for (const auto& b : bad) {
    EXPECT_TRUE(EncodeWindowIcon(1, false, b.w, b.h, std::vector<uint32_t>(b.pixels)).empty());
  }
}

}  // namespace
}  // namespace zelt::rdphost
