/*
 * Performs one GET or POST for a fixed URL through the platform HTTP layer, behind a set of
 * setters and result fields. The setters only store values. Send checks the verb and URL, builds
 * the request, and runs up to two attempts. Each attempt clears the previous response and streams
 * body pieces into a growing buffer, parsing the header block once along the way. At the end it
 * decodes the body to wide text, and failures are left as numeric codes in last_error_.
 */
#include "session/win_http_client.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "platform/codepage.h"
#include "platform/http.h"

namespace {

constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorInvalidData = 13;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorInvalidParameter = 87;
// First size of the body buffer; AppendBody doubles from here.
constexpr std::uint32_t kFirstBufferSize = 10240;
constexpr std::size_t kMaxPathChars = 2599;

// towlower maps one character to one, so indexes in the result match the input; ParseHeaders
// relies on this.
std::wstring Lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

// Header bytes are Latin-1 as far as HTTP is concerned; keep every byte as one character.
std::wstring BytesToWide(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// Characters a request line cannot carry raw are escaped, as WinHTTP does by default.
std::string EscapeUrl(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    // A byte at or below space, at or above 0x7f, or a quote or angle bracket becomes %XX of its
    // value, so a space gives %20 and byte 0xC3 gives %C3; every other byte, % included, is kept.
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct UrlParts {
  std::wstring scheme;
  std::wstring host;
  std::wstring path;  // with the query
};

// Splits scheme://host[:port]/path?query; the error is WinHTTP's for a URL it cannot crack.
DWORD CrackUrl(const std::wstring& url, UrlParts* parts) {
  size_t sep = url.find(L"://");
  if (sep == std::wstring::npos) return zelt::platform::kHttpErrorUnrecognizedScheme;
  parts->scheme = Lower(url.substr(0, sep));
  if (parts->scheme != L"http" && parts->scheme != L"https") {
    return zelt::platform::kHttpErrorUnrecognizedScheme;
  }
  size_t host_start = sep + 3;
  size_t path_start = url.find_first_of(L"/?", host_start);
  std::wstring authority = url.substr(
      host_start, path_start == std::wstring::npos ? std::wstring::npos : path_start - host_start);
  size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == L'[') {
    parts->host = authority.substr(1, authority.find(L']') - 1);
  } else {
    parts->host = authority.substr(0, authority.find(L':'));
  }
  if (parts->host.empty()) return zelt::platform::kHttpErrorInvalidUrl;
  parts->path = path_start == std::wstring::npos ? L"/" : url.substr(path_start);
  if (parts->path.size() > kMaxPathChars) return kErrorInsufficientBuffer;
  return 0;
}

// Case-insensitive search in `text` (already lower case) for `key` (lower case).
size_t FindKey(const std::wstring& lower_text, const wchar_t* key, size_t from = 0) {
  return lower_text.find(key, from);
}

// Trims only the space character; tabs stay, and an all-space string becomes empty.
std::wstring TrimSpaces(const std::wstring& s) {
  size_t b = s.find_first_not_of(L' ');
  if (b == std::wstring::npos) return L"";
  size_t e = s.find_last_not_of(L' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

WinHttpClient::WinHttpClient(const std::wstring& url) : url_(url) {}

WinHttpClient::~WinHttpClient() = default;

void WinHttpClient::SetTimeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms) {
  resolve_timeout_ = resolve_ms;
  connect_timeout_ = connect_ms;
  send_timeout_ = send_ms;
  receive_timeout_ = receive_ms;
}

void WinHttpClient::SetExtraHeaders(const std::wstring& headers) { extra_headers_ = headers; }

void WinHttpClient::SetBody(const void* data, std::uint32_t length) {
  if (data && length > 0) {
    request_body_.assign(static_cast<const char*>(data), length);
  } else {
    request_body_.clear();
  }
}

void WinHttpClient::SetProxy(const std::wstring& proxy) { proxy_ = proxy; }
void WinHttpClient::SetProxyUsername(const std::wstring& user) { proxy_user_ = user; }
void WinHttpClient::SetProxyPassword(const std::wstring& password) { proxy_password_ = password; }
void WinHttpClient::SetAdditionalRequestCookies(const std::wstring& cookies) {
  request_cookies_ = cookies;
}
void WinHttpClient::SetUserAgent(const std::wstring& user_agent) { user_agent_ = user_agent; }
void WinHttpClient::SetRequireValidSslCertificates(bool require) {
  require_valid_certificate_ = require;
}
// While keep is true, the given charset survives ResetResponse and is not replaced from the
// headers; with keep false, the charset argument is ignored.
void WinHttpClient::SetKeepCharset(bool keep, const std::wstring& charset) {
  keep_charset_ = keep;
  if (keep) response_charset_ = charset;
}
void WinHttpClient::SetProgressCallback(ProgressProc progress) { progress_ = progress; }

// The body buffer and its capacity are kept and only raw_length_ is reset, so the next response
// reuses the memory.
void WinHttpClient::ResetResponse() {
  response_headers_.clear();
  response_text_.clear();
  if (!keep_charset_) response_charset_.clear();
  raw_length_ = 0;
  expected_length_ = 0;
  response_cookies_.clear();
  status_code_.clear();
  location_.clear();
}

bool WinHttpClient::AppendBody(const char* data, std::size_t size) {
  // Returns whether more body is wanted. A piece is cut to the room left under kMaxBodyBytes, and
  // with no room nothing is copied; this keeps raw_length_ + size within the limit.
  if (size > kMaxBodyBytes - raw_length_) {
    size = kMaxBodyBytes - raw_length_;
    if (size == 0) return false;
  }
  if (!raw_body_ || raw_length_ + size > raw_capacity_) {
    // Example: an empty buffer and a 15000-byte piece start at 10240 and double once to 20480.
    std::uint32_t capacity = raw_capacity_ ? raw_capacity_ : kFirstBufferSize;
    while (raw_length_ + size > capacity) capacity *= 2;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (raw_length_ > 0) std::memcpy(grown.get(), raw_body_.get(), raw_length_);
    raw_body_ = std::move(grown);
    raw_capacity_ = capacity;
  }
  std::memcpy(raw_body_.get() + raw_length_, data, size);
  raw_length_ += static_cast<std::uint32_t>(size);
  if (progress_) progress_(raw_length_, expected_length_);
  // Reaching the Content-Length tells the transfer to stop; with no length (0), only the size
  // limit stops it.
  if (expected_length_ > 0 && raw_length_ >= expected_length_) return false;
  return raw_length_ < kMaxBodyBytes;
}

void WinHttpClient::ParseHeaders() {
  // Searches run on the lower-case copy, and values are cut from the original at the same indexes.
  std::wstring lower = Lower(response_headers_);
  if (!keep_charset_) {
    size_t pos = FindKey(lower, L"charset=");
    if (pos != std::wstring::npos) {
      // 8 skips charset=, and the value runs over letters, digits, - and _, so charset=UTF-8;
      // gives UTF-8.
      pos += 8;
      size_t end = pos;
      while (end < response_headers_.size() &&
             (std::iswalnum(response_headers_[end]) || response_headers_[end] == L'-' ||
              response_headers_[end] == L'_')) {
        ++end;
      }
      response_charset_ = response_headers_.substr(pos, end - pos);
    }
  }
  size_t pos = FindKey(lower, L"content-length: ");
  if (pos != std::wstring::npos) {
    unsigned long long value = 0;
    // 16 skips content-length: with exactly one space. Digits accumulate and saturate at
    // 0xffffffff, so 512 gives 512 and a 20-digit value gives 0xffffffff.
    for (size_t i = pos + 16; i < lower.size() && std::iswdigit(lower[i]); ++i) {
      value = value * 10 + (lower[i] - L'0');
      if (value > 0xffffffffull) break;
    }
    expected_length_ = value > 0xffffffffull ? 0xffffffffu : static_cast<std::uint32_t>(value);
  }
  std::wstring cookies;
  // Each Set-Cookie value is trimmed, empty ones are skipped, and the rest are joined with ; plus
  // a final ;. Headers a=1 and b=2; Path=/ give a=1; b=2; Path=/;.
  for (pos = FindKey(lower, L"set-cookie:"); pos != std::wstring::npos;
       pos = FindKey(lower, L"set-cookie:", pos + 1)) {
    size_t start = pos + 11;
    size_t end = response_headers_.find_first_of(L"\r\n", start);
    std::wstring value = TrimSpaces(response_headers_.substr(start, end - start));
    if (value.empty()) continue;
    if (!cookies.empty()) cookies += L"; ";
    cookies += value;
  }
  cookies = TrimSpaces(cookies);
  if (!cookies.empty() && cookies.back() != L';') cookies += L';';
  response_cookies_ = cookies;
  // The leading newline restricts the match to a header at the start of a line; 10 skips
  // \nlocation:.
  pos = FindKey(lower, L"\nlocation:");
  if (pos != std::wstring::npos) {
    size_t end = response_headers_.find_first_of(L"\r\n", pos + 10);
    location_ = TrimSpaces(response_headers_.substr(pos + 10, end - pos - 10));
  }
}

void WinHttpClient::DecodeBody() {
  std::string bytes(raw_body_ ? raw_body_.get() : "", raw_length_);
  response_text_.clear();
  if (bytes.empty()) return;
  // Only a charset starting with utf-8 is decoded as UTF-8. When that gives nothing, or for any
  // other charset, the ANSI code page is used.
  if (Lower(response_charset_).rfind(L"utf-8", 0) == 0) {
    response_text_ = zelt::platform::Utf8ToWide(bytes);
  }
  if (response_text_.empty()) response_text_ = zelt::platform::AnsiToWide(bytes);
}

bool WinHttpClient::Send(const std::wstring& verb) {
  if (url_.empty()) {
    last_error_ = kErrorPathNotFound;
    return false;
  }
  std::wstring method = Lower(verb);
  if (method != L"get" && method != L"post") {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  bool is_get = method == L"get";
  UrlParts parts;
  if (DWORD error = CrackUrl(url_, &parts)) {
    last_error_ = error;
    return false;
  }
  host_ = parts.host;

  zelt::platform::HttpRequest request;
  request.method = is_get ? "GET" : "POST";
  request.url = EscapeUrl(zelt::platform::WideToUtf8(url_));
  request.body = request_body_;
  request.timeouts = {resolve_timeout_, connect_timeout_, send_timeout_, receive_timeout_};
  request.verify_certificate = require_valid_certificate_;
  request.user_agent = zelt::platform::WideToUtf8(user_agent_);
  std::string extra = zelt::platform::WideToUtf8(extra_headers_);
  // Split at every CR or LF with empty pieces dropped, so A: 1\r\nB: 2 gives two headers.
  for (size_t pos = 0; pos < extra.size();) {
    size_t end = extra.find_first_of("\r\n", pos);
    std::string line = extra.substr(pos, end == std::string::npos ? end : end - pos);
    if (!line.empty()) request.headers.push_back(line);
    pos = end == std::string::npos ? extra.size() : end + 1;
  }
  if (!request_cookies_.empty()) {
    request.headers.push_back("Cookie: " + zelt::platform::WideToUtf8(request_cookies_));
  }

  // The user's proxy, once a direct send has failed; an explicit proxy always wins.
  zelt::platform::HttpProxy fallback_proxy;
  bool completed = false;
  // fallback_proxy is empty on the first attempt, so it goes direct unless proxy_ is set. It is
  // filled only when an attempt failed before sending with no proxy in use; otherwise a second
  // attempt repeats the first setup.
  for (int attempt = 0; attempt < 2 && !completed; ++attempt) {
    ResetResponse();
    if (!proxy_.empty()) {
      request.proxy.address = zelt::platform::WideToUtf8(proxy_);
      request.proxy.bypass.clear();
      request.proxy.user = zelt::platform::WideToUtf8(proxy_user_);
      request.proxy.password = zelt::platform::WideToUtf8(proxy_password_);
    } else {
      request.proxy = fallback_proxy;
    }

    // The whole header block has arrived before the first piece of body.
    zelt::platform::HttpResponse response;
    bool headers_read = false;
    // Parsed once: before the first body piece, so AppendBody sees expected_length_, or after the
    // transfer when no body came.
    auto read_headers = [&] {
      if (headers_read) return;
      headers_read = true;
      response_headers_ = BytesToWide(response.headers);
      ParseHeaders();
    };
    zelt::platform::HttpPerform(request, &response, [&](const char* data, size_t size) {
      read_headers();
      return AppendBody(data, size);
    });
    // Status 0 means no response arrived; the error is kept and the next attempt, if any, runs.
    if (response.status_code == 0) {
      last_error_ = response.error;
      if (!response.request_sent && proxy_.empty() && request.proxy.address.empty()) {
        fallback_proxy = zelt::platform::GetUserProxyConfig(request.url);
      }
      continue;
    }
    // A response arrived; a body cut short by a read error is kept as far as it came.
    read_headers();
    status_code_ = BytesToWide(response.status_text);
    DecodeBody();
    // A POST is done once any response arrives, whatever its status. A GET whose text has <html>
    // but no </html> is taken as cut short, gets kErrorInvalidData and is tried again.
    if (!is_get) {
      completed = true;
    } else if (response_text_.find(L"<html>") != std::wstring::npos &&
               response_text_.find(L"</html>") == std::wstring::npos) {
      last_error_ = kErrorInvalidData;
    } else {
      completed = true;
    }
  }
  // True only when an attempt completed; otherwise last_error_ holds the last failure's code.
  return completed;
}
