/*
 * Decodes and encodes RemoteApp channel orders, each a little-endian 16-bit type and 16-bit total
 * length followed by a body. RailReader collects channel bytes through Feed under a size limit.
 * Take cuts one whole order at a time by its header length and hands it to DecodeRailOrder, which
 * reads the fields through a bounds-checked Cursor. The encoders build bodies with Put16 and Put32
 * and wrap them with Order, and the UTF-16LE converters carry text both ways, putting U+FFFD in
 * place of anything malformed.
 */
#include "services/rdphost/rail_pdu.h"

#include <cstring>

namespace zelt::rdphost {
namespace {

// Type and length, two bytes each; the length counts these four bytes too.
constexpr size_t kHeader = 4;

// Reads little-endian values from a fixed span; a read that does not fit returns false and leaves
// the position where it was. Comparing size_ - at_ instead of at_ + n cannot overflow, since at_
// never passes size_.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U8(uint8_t* v) {
    if (size_ - at_ < 1) return false;
    *v = data_[at_++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (size_ - at_ < 2) return false;
    *v = static_cast<uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool I16(int16_t* v) {
    uint16_t u = 0;
    if (!U16(&u)) return false;
    *v = static_cast<int16_t>(u);
    return true;
  }
  bool U32(uint32_t* v) {
    if (size_ - at_ < 4) return false;
    *v = static_cast<uint32_t>(data_[at_]) | (static_cast<uint32_t>(data_[at_ + 1]) << 8) |
         (static_cast<uint32_t>(data_[at_ + 2]) << 16) |
         (static_cast<uint32_t>(data_[at_ + 3]) << 24);
    at_ += 4;
    return true;
  }
  bool Text(size_t bytes, std::string* out) {
    // The count is in bytes of UTF-16, so an odd count is refused.
    if (size_ - at_ < bytes || bytes % 2 != 0) return false;
    *out = Utf16LeToUtf8(data_ + at_, bytes);
    at_ += bytes;
    // Some clients count the terminating NUL in the length.
    while (!out->empty() && out->back() == '\0') out->pop_back();
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// EncodeHandshake's 4-byte body gives an 8-byte order: the type, then 8 as the length, then the
// body.
std::vector<uint8_t> Order(uint16_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  Put16(&out, type);
  Put16(&out, static_cast<uint16_t>(kHeader + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Writes one code point as one to four UTF-8 bytes; its only caller passes values up to 0x10FFFF
// with surrogates already replaced.
void PutUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string Utf16LeToUtf8(const uint8_t* data, size_t bytes) {
  std::string out;
  size_t units = bytes / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    // A high surrogate joins the next unit only when that unit is a low surrogate: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t low = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        PutUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate left unpaired, at the end or before any unit that is not a low surrogate,
    // becomes U+FFFD; an odd last byte is already dropped by the unit count.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    PutUtf8(&out, u);
  }
  return out;
}

std::vector<uint8_t> Utf8ToUtf16Le(const std::string& text) {
  std::vector<uint8_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Each branch checks the lead byte's pattern and that enough continuation bytes follow;
    // anything else, such as a stray continuation byte, gives U+FFFD and moves on by one byte.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    unsigned char c = s[i];
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < n && (s[i + 1] >> 6) == 2) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      // Overlong two-byte forms are refused: C0 80 would decode to 0, so only C0 is consumed here
      // as U+FFFD and the 80 then becomes a second U+FFFD.
      len = cp >= 0x80 ? 2 : 1;
      if (len == 1) cp = 0xFFFD;
    } else if ((c >> 4) == 14 && i + 2 < n && (s[i + 1] >> 6) == 2 && (s[i + 2] >> 6) == 2) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
      // Three-byte overlongs and encoded surrogates become U+FFFD but still consume all three
      // bytes.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((c >> 3) == 30 && i + 3 < n && (s[i + 1] >> 6) == 2 && (s[i + 2] >> 6) == 2 &&
               (s[i + 3] >> 6) == 2) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
           (s[i + 3] & 0x3F);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    // Code points above 0xFFFF become a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose top ten
    // bits give D83D and low ten bits give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      Put16(&out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      Put16(&out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      Put16(&out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

bool RailReader::Feed(const uint8_t* data, size_t size, size_t limit) {
  // Refuses, storing nothing, when the unread bytes plus this piece would pass `limit`.
  if (buffered() + size > limit) return false;
  // The buffer is compacted only once the taken prefix is at least half of it, so each erase costs
  // in proportion to the bytes consumed: with 100 bytes held and start_ at 60, those 60 go before
  // the append.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Consumed bytes are dropped before the buffer grows, so it never holds more than `limit`
    // plus one order's worth.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

RailReader::Next RailReader::Take(RailOrder* order, std::string* why) {
  if (buffered() < kHeader) return Next::kNeedMore;
  const uint8_t* p = buffer_.data() + start_;
  // The length sits in bytes 2 and 3, little-endian; the type is left to the decoder.
  size_t length = p[2] | (p[3] << 8);
  // An out-of-range length consumes nothing, so the bytes stay in place and later calls stop at
  // the same header.
  if (length < kHeader || length > kMaxRailOrderBytes) {
    *why = "order length " + std::to_string(length) + " out of range";
    return Next::kBad;
  }
  if (buffered() < length) return Next::kNeedMore;
  // The order is consumed before decoding, so an order that fails to decode has still been taken
  // when kBad comes back.
  start_ += length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return DecodeRailOrder(p, length, order, why) ? Next::kOrder : Next::kBad;
}

bool DecodeRailOrder(const uint8_t* data, size_t size, RailOrder* order, std::string* why) {
  *order = RailOrder{};
  Cursor c(data, size);
  uint16_t length = 0;
  // The header's length must equal the span given; bytes left after the fields a type needs are
  // allowed and ignored.
  if (!c.U16(&order->type) || !c.U16(&length) || length != size) {
    *why = "bad order header";
    return false;
  }
  bool ok = true;
  switch (order->type) {
    case kRailHandshake:
      ok = c.U32(&order->value);
      break;
    case kRailHandshakeEx: {
      uint32_t flags = 0;
      // The extended handshake's flags are read only to check the length, then dropped.
      ok = c.U32(&order->value) && c.U32(&flags);
      break;
    }
    case kRailClientStatus:
      ok = c.U32(&order->value);
      break;
    case kRailExec: {
      uint16_t flags = 0, exe = 0, work = 0, args = 0;
      ok = c.U16(&flags) && c.U16(&exe) && c.U16(&work) && c.U16(&args);
      // Each field is at most 260 characters, as the client's own encoder keeps them; the
      // arguments may be longer (8000 characters).
      ok = ok && exe <= 520 && work <= 520 && args <= 16000;
      ok = ok && c.Text(exe, &order->program) && c.Text(work, &order->working_dir) &&
           c.Text(args, &order->arguments);
      // The exec flags are carried in the shared value field.
      order->value = flags;
      break;
    }
    case kRailSysparam:
      ok = c.U32(&order->value);  // the parameter's body is not needed
      break;
    case kRailActivate: {
      uint8_t enabled = 0;
      ok = c.U32(&order->window_id) && c.U8(&enabled);
      order->enabled = enabled != 0;
      break;
    }
    case kRailSysmenu:
      ok = c.U32(&order->window_id) && c.I16(&order->left) && c.I16(&order->top);
      break;
    case kRailSyscommand:
      ok = c.U32(&order->window_id) && c.U16(&order->command);
      break;
    case kRailWindowMove:
      ok = c.U32(&order->window_id) && c.I16(&order->left) && c.I16(&order->top) &&
           c.I16(&order->right) && c.I16(&order->bottom);
      break;
    case kRailGetAppIdReq:
      ok = c.U32(&order->window_id);
      break;
    case kRailNotifyEvent: {
      uint32_t icon = 0;
      // The icon id is read past and dropped; value takes the notify message.
      ok = c.U32(&order->window_id) && c.U32(&icon) && c.U32(&order->value);
      break;
    }
    default:
      break;  // orders the host does not act on pass unread
  }
  if (!ok) *why = "order " + std::to_string(order->type) + " too short for its fields";
  return ok;
}

std::vector<uint8_t> EncodeHandshake(uint32_t build_number) {
  std::vector<uint8_t> body;
  Put32(&body, build_number);
  return Order(kRailHandshake, body);
}

std::vector<uint8_t> EncodeExecResult(uint16_t flags, uint16_t result, uint32_t raw_result,
                                      const std::string& program) {
  std::vector<uint8_t> name = Utf8ToUtf16Le(program);
  // The name is cut to 520 bytes, 260 UTF-16 units.
  if (name.size() > 520) name.resize(520);
  // Body layout: flags, result, raw result, two bytes of padding, then the name's byte count and
  // the name.
  std::vector<uint8_t> body;
  Put16(&body, flags);
  Put16(&body, result);
  Put32(&body, raw_result);
  Put16(&body, 0);  // padding
  Put16(&body, static_cast<uint16_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  return Order(kRailExecResult, body);
}

std::vector<uint8_t> EncodeMinMaxInfo(uint32_t window_id, int16_t max_width, int16_t max_height,
                                      int16_t max_x, int16_t max_y, int16_t min_track_width,
                                      int16_t min_track_height, int16_t max_track_width,
                                      int16_t max_track_height) {
  std::vector<uint8_t> body;
  Put32(&body, window_id);
  // Eight 16-bit values follow the window id, each cast bit for bit, so the body is 20 bytes and
  // the order 24.
  for (int16_t v : {max_width, max_height, max_x, max_y, min_track_width, min_track_height,
                    max_track_width, max_track_height}) {
    Put16(&body, static_cast<uint16_t>(v));
  }
  return Order(kRailMinMaxInfo, body);
}

}  // namespace zelt::rdphost
