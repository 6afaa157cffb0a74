// The URLs of cloud requests: a service base ("http://host:port"), a fixed path, path
// segments and query parameters, each piece of text percent-encoded from UTF-8 so that no name
// a user typed ("&", "#", "?", "/", "%", "+", a space, any script) can change the request's
// shape. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelt::common {

// UTF-8 bytes of `text`; the unreserved characters (letters, digits, "-._~") stay, every other
// byte becomes %XX (upper-case hex).
std::string EncodeUrlComponent(std::wstring_view text);

class CloudUrl {
 public:
  // `base` and `path` are the program's own constants and settings, written as given.
  CloudUrl(std::wstring base, std::wstring_view path);

  // "/" + the encoded text.
  CloudUrl& Segment(std::wstring_view text);
  // "?" or "&", then name "=" the encoded value.
  CloudUrl& Query(std::wstring_view name, std::wstring_view value);
  CloudUrl& Query(std::wstring_view name, std::int64_t value);

  const std::wstring& str() const { return url_; }
  operator const std::wstring&() const { return url_; }

 private:
  std::wstring url_;
  bool has_query_ = false;
};

}  // namespace zelt::common
