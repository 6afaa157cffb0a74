// The RemoteApp channel reader and the orders the host sends: whole orders in any slicing,
// hostile lengths, and the byte layout clients read.
#include "services/rdphost/rail_pdu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelt::rdphost {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value little-endian, low byte first: 0x1234 becomes 0x34 then 0x12, the order the
// reader and encoders use.
void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
// Two Put16 halves, low half first, so the whole value is little-endian: 0x400001 becomes 01 00 40
// 00.
void Put32(Bytes* b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
// Builds an order: 16-bit type, then a 16-bit length that counts the 4 header bytes plus the body.
// length_adjust skews only the stated length, so an empty body with -2 claims 2 bytes, less than
// its own header.
Bytes Order(uint16_t type, const Bytes& body, int length_adjust = 0) {
  Bytes out;
  Put16(&out, type);
  Put16(&out, static_cast<uint16_t>(4 + body.size() + length_adjust));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// Each ASCII character becomes one little-endian UTF-16 unit with a zero high byte. with_nul
// appends a zero unit, which the caller's byte length then counts.
Bytes Utf16(const std::string& ascii, bool with_nul = false) {
  Bytes out;
  for (char c : ascii) Put16(&out, static_cast<uint8_t>(c));
  if (with_nul) Put16(&out, 0);
  return out;
}
// The body holds 0x0008, the program's byte length, a zero field, the arguments' byte length, then
// both texts. For example, "||pattern" is 9 units, so its length is 18, or 20 with the NUL.
Bytes Exec(const std::string& program, const std::string& args, bool with_nul = false) {
  Bytes p = Utf16(program, with_nul), a = Utf16(args, with_nul), body;
  Put16(&body, 0x0008);
  Put16(&body, static_cast<uint16_t>(p.size()));
  Put16(&body, 0);
  Put16(&body, static_cast<uint16_t>(a.size()));
  body.insert(body.end(), p.begin(), p.end());
  body.insert(body.end(), a.begin(), a.end());
  return Order(kRailExec, body);
}

TEST(RailReader, DecodesTheOrdersTheHostActsOn) {
  Bytes move_body, syscommand_body, activate_body, handshake_body;
  // The window id, then four 16-bit coordinates; the checks below read the first as left and the
  // last as bottom.
  Put32(&move_body, 0x400001);
  for (int16_t v : {10, 20, 330, 260}) Put16(&move_body, static_cast<uint16_t>(v));
  Put32(&syscommand_body, 0x400001);
  Put16(&syscommand_body, kScClose);
  Put32(&activate_body, 0x400002);
  activate_body.push_back(1);
  // The handshake body is only a 32-bit build number.
  Put32(&handshake_body, 7601);

  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t type;
    std::string program, arguments;
  } cases[] = {
      {"exec", Exec("||pattern", "/home/u/out.txt"), kRailExec, "||pattern", "/home/u/out.txt"},
      {"exec counting the NUL", Exec("||pattern", "x", true), kRailExec, "||pattern", "x"},
      {"window move", Order(kRailWindowMove, move_body), kRailWindowMove, "", ""},
      {"syscommand", Order(kRailSyscommand, syscommand_body), kRailSyscommand, "", ""},
      {"activate", Order(kRailActivate, activate_body), kRailActivate, "", ""},
      {"handshake", Order(kRailHandshake, handshake_body), kRailHandshake, "", ""},
      {"an order the host ignores", Order(0x0015, Bytes(5, 0)), 0x0015, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RailReader reader;
    ASSERT_TRUE(reader.Feed(c.bytes.data(), c.bytes.size()));
    RailOrder order;
    std::string why;
    ASSERT_EQ(reader.Take(&order, &why), RailReader::Next::kOrder) << why;
    EXPECT_EQ(order.type, c.type);
    EXPECT_EQ(order.program, c.program);
    EXPECT_EQ(order.arguments, c.arguments);
    // One whole order is consumed exactly: nothing is left over, so the next Take waits for more
    // and the buffer is empty.
    EXPECT_EQ(reader.Take(&order, &why), RailReader::Next::kNeedMore);
    EXPECT_EQ(reader.buffered(), 0u);
  }
  RailOrder order;
  std::string why;
  // DecodeRailOrder is given one complete order without a reader, so the fields the loop above did
  // not check can be read.
  ASSERT_TRUE(DecodeRailOrder(cases[2].bytes.data(), cases[2].bytes.size(), &order, &why));
  EXPECT_EQ(order.window_id, 0x400001u);
  EXPECT_EQ(order.left, 10);
  EXPECT_EQ(order.bottom, 260);
  ASSERT_TRUE(DecodeRailOrder(cases[3].bytes.data(), cases[3].bytes.size(), &order, &why));
  EXPECT_EQ(order.command, kScClose);
  ASSERT_TRUE(DecodeRailOrder(cases[4].bytes.data(), cases[4].bytes.size(), &order, &why));
  EXPECT_TRUE(order.enabled);
}

TEST(RailReader, OrdersArriveWholeWhateverTheSlicing) {
  Bytes stream = Exec("||a", "b");
  Bytes second = Exec("||c", "");
  stream.insert(stream.end(), second.begin(), second.end());
  // Slices of 1, 3 and 7 bytes cut headers, length fields and UTF-16 units apart; 1000 delivers
  // both orders in a single Feed.
  for (size_t slice : {1u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(slice);
    RailReader reader;
    std::vector<std::string> programs;
    for (size_t at = 0; at < stream.size(); at += slice) {
      size_t n = std::min(slice, stream.size() - at);
      ASSERT_TRUE(reader.Feed(stream.data() + at, n));
      RailOrder order;
      std::string why;
      RailReader::Next next;
      // A slice can complete zero, one or two orders, so Take is drained until it stops returning
      // kOrder.
      while ((next = reader.Take(&order, &why)) == RailReader::Next::kOrder) {
        programs.push_back(order.program);
      }
      ASSERT_EQ(next, RailReader::Next::kNeedMore) << why;
    }
    EXPECT_EQ(programs, (std::vector<std::string>{"||a", "||c"}));
  }
}

TEST(RailReader, HostileBytesEndTheChannelInsteadOfBeingBelieved) {
  Bytes short_exec_body;
  Put16(&short_exec_body, 0);
  // No program bytes follow the header, so the reader must not read 200 bytes past the order's
  // end.
  Put16(&short_exec_body, 200);  // says 200 bytes of program, carries none
  Put16(&short_exec_body, 0);
  Put16(&short_exec_body, 0);
  Bytes huge_exec_body;
  Put16(&huge_exec_body, 0);
  Put16(&huge_exec_body, 4000);  // longer than any program name
  Put16(&huge_exec_body, 0);
  Put16(&huge_exec_body, 0);
  huge_exec_body.resize(huge_exec_body.size() + 4000, 'a');
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"length below the header", Order(kRailHandshake, {}, -2)},
      {"length above the limit", Order(kRailHandshake, Bytes(kMaxRailOrderBytes, 0))},
      {"handshake without its build", Order(kRailHandshake, Bytes(2, 0))},
      {"exec with a program past its end", Order(kRailExec, short_exec_body)},
      {"exec with an oversized program", Order(kRailExec, huge_exec_body)},
      {"move without its rectangle", Order(kRailWindowMove, Bytes(6, 0))},
      {"odd-length text", Order(kRailExec, {0, 0, 3, 0, 0, 0, 0, 0, 'a', 'b', 'c'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RailReader reader;
    // The reader may reject bad bytes early in Feed or later in Take. Either way passes, but Take
    // must then report kBad with a reason.
    if (!reader.Feed(c.bytes.data(), c.bytes.size())) continue;  // refused at the door is fine
    RailOrder order;
    std::string why;
    EXPECT_EQ(reader.Take(&order, &why), RailReader::Next::kBad);
    EXPECT_FALSE(why.empty());
  }
}

TEST(RailReader, RefusesToBufferPastItsLimit) {
  RailReader reader;
  // The type 0x0001 and length bytes 00 10 read little-endian as 0x1000, which is 4096.
  Bytes header = {0x01, 0x00, 0x00, 0x10};  // an exec order of 4096 bytes, never finished
  // The third argument is the buffer limit. 4 + 60 bytes reaches 64 exactly and is accepted; one
  // byte more is refused.
  ASSERT_TRUE(reader.Feed(header.data(), header.size(), 64));
  Bytes more(60, 0);
  EXPECT_TRUE(reader.Feed(more.data(), more.size(), 64));
  EXPECT_FALSE(reader.Feed(more.data(), 1, 64));
  EXPECT_LE(reader.buffered(), 64u);
}

TEST(RailEncoders, WriteWhatClientsRead) {
  Bytes handshake = EncodeHandshake(7600);
  // Type 0x05, length 8, then 7600 = 0x1DB0, written as B0 1D 00 00.
  EXPECT_EQ(handshake, (Bytes{0x05, 0x00, 0x08, 0x00, 0xB0, 0x1D, 0x00, 0x00}));

  Bytes result = EncodeExecResult(0x0008, kExecNotInAllowList, 0, "||x");
  // A 4-byte header, 12 bytes of fixed fields, then "||x" as 3 UTF-16 units, which is 6 bytes.
  ASSERT_EQ(result.size(), 4u + 12u + 6u);
  EXPECT_EQ(result[0], 0x80);
  // Only the low length byte is compared, which is enough because 22 fits in one byte.
  EXPECT_EQ(result[2], result.size());
  EXPECT_EQ(result[4], 0x08);                 // flags echoed
  EXPECT_EQ(result[6], kExecNotInAllowList);  // result
  EXPECT_EQ(result[14], 6);                   // program length in bytes
  EXPECT_EQ(Utf16LeToUtf8(result.data() + 16, 6), "||x");

  Bytes minmax = EncodeMinMaxInfo(9, 800, 600, 0, 0, 100, 50, 1024, 768);
  EXPECT_EQ(minmax.size(), 24u);
  EXPECT_EQ(minmax[0], kRailMinMaxInfo);
}

TEST(RailText, ConvertsBothWaysAndReplacesBrokenUnits) {
  struct Case {
    Bytes utf16;
    std::string utf8;
  } cases[] = {
      {{'a', 0, 'b', 0}, "ab"},
      {{0xE9, 0x00}, "\xC3\xA9"},
      {{0x2D, 0x4E}, "\xE4\xB8\xAD"},
      {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {{0x00, 0xD8, 'a', 0},
       "\xEF\xBF\xBD"
       "a"},  // a lone high surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16LeToUtf8(c.utf16.data(), c.utf16.size()), c.utf8);
  }
  // Only the first four cases round-trip; the lone surrogate was already replaced, so encoding it
  // back gives different units.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Utf8ToUtf16Le(cases[i].utf8), cases[i].utf16);
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, written little-endian
  // as FD FF.
  EXPECT_EQ(Utf8ToUtf16Le("\xFF"), (Bytes{0xFD, 0xFF}));
}

}  // namespace
}  // namespace zelt::rdphost
