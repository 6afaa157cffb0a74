#include "engine/protocol/frame.h"

#include <charconv>

namespace zelt::engine {

Message& Message::Set(Field f, std::string_view value) {
  fields.emplace_back(static_cast<uint8_t>(f), std::string(value));
  return *this;
}

Message& Message::SetU64(Field f, uint64_t value) { return Set(f, std::to_string(value)); }

const std::string* Message::Get(Field f) const {
  for (const auto& [id, value] : fields) {
    if (id == static_cast<uint8_t>(f)) return &value;
  }
  return nullptr;
}

std::string Message::Str(Field f) const {
  const std::string* v = Get(f);
  return v ? *v : std::string();
}

bool Message::U64(Field f, uint64_t* out) const {
  const std::string* v = Get(f);
  if (!v || v->empty() || v->size() > 20) return false;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return false;
  *out = n;
  return true;
}

uint64_t Message::U64Or(Field f, uint64_t fallback) const {
  uint64_t n;
  return U64(f, &n) ? n : fallback;
}

int64_t Message::I64Or(Field f, int64_t fallback) const {
  const std::string* v = Get(f);
  if (!v || v->empty() || v->size() > 20) return fallback;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return fallback;
  return n;
}

std::string Encode(const Message& m) {
  std::string out(kHeaderSize, '\0');
  for (const auto& [id, value] : m.fields) {
    size_t n = value.size() > 0xFFFF ? 0xFFFF : value.size();
    out.push_back(static_cast<char>(id));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
    out.append(value, 0, n);
  }
  uint32_t len = static_cast<uint32_t>(out.size() - kHeaderSize);
  out[0] = static_cast<char>(m.type);
  out[1] = static_cast<char>(len >> 24);
  out[2] = static_cast<char>((len >> 16) & 0xFF);
  out[3] = static_cast<char>((len >> 8) & 0xFF);
  out[4] = static_cast<char>(len & 0xFF);
  return out;
}

const char* ParseStatusText(ParseStatus s) {
  switch (s) {
    case ParseStatus::kOk:
      return "ok";
    case ParseStatus::kNeedMore:
      return "incomplete frame";
    case ParseStatus::kTooLong:
      return "frame too long";
    case ParseStatus::kUnknownType:
      return "unknown frame type";
    case ParseStatus::kMalformed:
      return "malformed frame";
  }
  return "?";
}

ParseStatus ParsePayload(MsgType type, std::string_view p, Message* out) {
  out->type = type;
  out->fields.clear();
  size_t i = 0;
  while (i < p.size()) {
    if (p.size() - i < 3) return ParseStatus::kMalformed;
    uint8_t id = static_cast<uint8_t>(p[i]);
    size_t n = (static_cast<uint8_t>(p[i + 1]) << 8) | static_cast<uint8_t>(p[i + 2]);
    i += 3;
    if (id == 0 || p.size() - i < n) return ParseStatus::kMalformed;
    out->fields.emplace_back(id, std::string(p.substr(i, n)));
    i += n;
  }
  return ParseStatus::kOk;
}

void FrameParser::Feed(const char* data, size_t n) {
  Compact();
  buf_.append(data, n);
}

void FrameParser::Compact() {
  if (pos_ == 0) return;
  buf_.erase(0, pos_);
  pos_ = 0;
}

ParseStatus FrameParser::Next(Message* out) {
  size_t avail = buf_.size() - pos_;
  if (avail < 1) return ParseStatus::kNeedMore;
  const auto* h = reinterpret_cast<const uint8_t*>(buf_.data() + pos_);
  // The type is checked as soon as it arrives, so garbage is refused before it is buffered.
  if (h[0] == 0 || h[0] > kMaxMsgType) return ParseStatus::kUnknownType;
  if (avail < kHeaderSize) return ParseStatus::kNeedMore;
  uint32_t len = (uint32_t{h[1]} << 24) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 8) | h[4];
  if (len > max_payload_) return ParseStatus::kTooLong;
  if (avail < kHeaderSize + len) return ParseStatus::kNeedMore;
  std::string_view payload(buf_.data() + pos_ + kHeaderSize, len);
  ParseStatus s = ParsePayload(static_cast<MsgType>(h[0]), payload, out);
  if (s != ParseStatus::kOk) return s;
  pos_ += kHeaderSize + len;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  return ParseStatus::kOk;
}

std::string FrameParser::TakeRest() {
  std::string rest = buf_.substr(pos_);
  buf_.clear();
  pos_ = 0;
  return rest;
}

}  // namespace zelt::engine
