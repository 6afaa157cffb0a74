#include "common/cloud_url.h"

#include <utility>

#include "common/text.h"

namespace zelt::common {

std::string EncodeUrlComponent(std::wstring_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = unicode2utf8(std::wstring(text));
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

CloudUrl::CloudUrl(std::wstring base, std::wstring_view path) : url_(std::move(base)) {
  url_ += path;
}

CloudUrl& CloudUrl::Segment(std::wstring_view text) {
  url_ += L"/" + utf82unicode(EncodeUrlComponent(text));
  return *this;
}

CloudUrl& CloudUrl::Query(std::wstring_view name, std::wstring_view value) {
  url_ += has_query_ ? L"&" : L"?";
  has_query_ = true;
  url_ += name;
  url_ += L"=" + utf82unicode(EncodeUrlComponent(value));
  return *this;
}

CloudUrl& CloudUrl::Query(std::wstring_view name, std::int64_t value) {
  return Query(name, std::to_wstring(value));
}

}  // namespace zelt::common
