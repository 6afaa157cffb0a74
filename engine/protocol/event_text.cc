#include "engine/protocol/event_text.h"

#include <vector>

namespace zelt::engine {

namespace {

constexpr size_t kMaxTokenText = 4096;
constexpr size_t kMaxRoleText = 32;

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  uint8_t c = b(0);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || s.size() - i < n) return 0;
  uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string JsonQuote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t n = Utf8Sequence(s, i)) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    } else {
      out += "\\ufffd";
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string LoginEventText(int code) { return "{\"errcode\":" + std::to_string(code) + "}"; }

std::string TokenEventText(std::string_view token, int64_t expires_at, std::string_view role) {
  if (token.empty() || token.size() > kMaxTokenText || role.size() > kMaxRoleText) return "";
  return "{\"token\":" + JsonQuote(token) + ",\"expires\":" + std::to_string(expires_at) +
         ",\"role\":" + JsonQuote(role) + "}";
}

bool JsonWithinLimits(std::string_view text, size_t max_bytes, int max_depth) {
  if (text.size() > max_bytes) return false;
  std::vector<char> open;  // the closing bracket each open level expects
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // whatever follows is part of the escape
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        if (static_cast<int>(open.size()) >= max_depth) return false;
        open.push_back(c == '{' ? '}' : ']');
        break;
      case '}':
      case ']':
        if (open.empty() || open.back() != c) return false;
        open.pop_back();
        break;
      default:
        break;
    }
  }
  return !in_string && open.empty();
}

}  // namespace zelt::engine
