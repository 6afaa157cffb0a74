// Multipart uploads of the configuration files and icons: one request per file, the file read
// in chunks while it is sent, never whole in memory.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <string>

#include "common/cloud_url.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/http.h"
#include "platform/multipart_boundary.h"
#include "server/server_cloud_internal.h"
#include "session/cloud.h"
#include "session/user.h"

namespace zelt::server_cloud {

std::wstring Endpoint(const wchar_t* name) {
  return zelt::cloud::AppServiceBase() + L"/zelt/rds/app/config/" + name;
}

std::wstring QueryValue(const std::wstring& value) {
  return utf82unicode(zelt::common::EncodeUrlComponent(value));
}

std::string Token() {
  return unicode2utf8(GetVantorConfig(common::kSettingsSection, zelt::cloud::kTokenKey, L""));
}

std::string Text(const Json::Value& object, const char* name) {
  if (!object.isObject()) return std::string();
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : std::string();
}

std::int64_t Int64(const Json::Value& object, const char* name) {
  if (!object.isObject()) return 0;
  const Json::Value& v = object[name];
  return v.isInt64() ? v.asInt64() : 0;
}

}  // namespace zelt::server_cloud

namespace {

constexpr size_t kChunkBytes = 18432;
// The service answers a few hundred bytes; more than this is not its answer.
constexpr size_t kMaxAnswerBytes = 1u << 20;
constexpr size_t kMaxHost = 260;
constexpr size_t kMaxPathAndQuery = 2600;

std::mutex boundary_mutex;
std::uint64_t boundary_counter = 0;  // guarded by boundary_mutex

std::string NextBoundaryCore() {
  std::uint64_t n;
  {
    std::lock_guard<std::mutex> lock(boundary_mutex);
    n = ++boundary_counter;
  }
  return zelt::platform::MultipartBoundaryCore(n);
}

// True when the URL is http or https with a host and path of usable length.
bool UsableUrl(const std::wstring& url) {
  size_t scheme_end = url.find(L"://");
  if (scheme_end == std::wstring::npos) return false;
  std::wstring scheme = url.substr(0, scheme_end);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::towlower);
  if (scheme != L"http" && scheme != L"https") return false;
  size_t host_at = scheme_end + 3;
  size_t path_at = url.find(L'/', host_at);
  if (path_at == std::wstring::npos) path_at = url.size();
  size_t host_length = path_at - host_at;
  return host_length > 0 && host_length <= kMaxHost && url.size() - path_at <= kMaxPathAndQuery;
}

// The value after "charset=" in the raw headers, any letter case.
std::string Charset(const std::string& headers) {
  std::string lower = headers;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return std::string();
  size_t end = at + 8;
  while (end < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[end])) ||
                                lower[end] == '-' || lower[end] == '_')) {
    ++end;
  }
  return lower.substr(at + 8, end - at - 8);
}

}  // namespace

int User::UploadPart(std::FILE* file, const wchar_t* file_name, const wchar_t* content_type,
                     const wchar_t* url, std::int64_t, std::int64_t file_size,
                     std::wstring& response, bool, bool icon) {
  if (file == nullptr || file_size < 0 || file_name == nullptr || content_type == nullptr ||
      url == nullptr) {
    return -1;
  }
  const std::wstring core = s2ws(NextBoundaryCore());
  const std::wstring head = L"----------------" + core + L"--------------\r\n" +
                            L"Content-Disposition: form-data; name=\"" +
                            (icon ? L"icon" : L"file") + L"\"; filename*=UTF-8''" +
                            zelt::server_cloud::QueryValue(file_name) + L"\r\n" +
                            L"Content-Type: " + content_type + L"\r\n\r\n";
  const std::wstring tail = L"\r\n----------------" + core + L"----------------\r\n\r\n";
  const std::string head_bytes = ws2s(head);
  const std::string tail_bytes = ws2s(tail);
  if (!UsableUrl(url)) return 1;

  zelt::platform::HttpRequest request;
  request.method = "POST";
  request.url = zelt::platform::WideToUtf8(url);
  request.user_agent = "ZELT";
  request.timeouts = {0, 60000, 30000, 30000};
  const std::int64_t total =
      static_cast<std::int64_t>(head_bytes.size() + tail_bytes.size()) + file_size;
  request.headers = {
      "Content-Length: " + std::to_string(total),
      "Content-Type: multipart/form-data; boundary=--------------" + ws2s(core) + "--------------",
      // The service checks this token when it has one.
      "token: \"" + zelt::server_cloud::Token() + "\""};
  request.body_length = total;

  // Head, then the file in chunks of at most kChunkBytes until its size is reached or it ends,
  // then the tail. A file that ends early leaves the body short of its announced length: that
  // upload has failed, whatever the service answers to it.
  size_t head_sent = 0, tail_sent = 0;
  std::int64_t file_left = file_size;
  bool file_done = file_size == 0;
  bool file_short = false;
  request.body_reader = [&](char* buffer, size_t capacity) -> size_t {
    if (head_sent < head_bytes.size()) {
      size_t n = std::min(capacity, head_bytes.size() - head_sent);
      head_bytes.copy(buffer, n, head_sent);
      head_sent += n;
      return n;
    }
    if (!file_done) {
      size_t want = std::min({capacity, kChunkBytes, static_cast<size_t>(file_left)});
      size_t n = std::fread(buffer, 1, want, file);
      file_left -= static_cast<std::int64_t>(n);
      if (n == 0 || file_left == 0) file_done = true;
      if (n == 0 && file_left > 0) file_short = true;
      if (n > 0) return n;
    }
    size_t n = std::min(capacity, tail_bytes.size() - tail_sent);
    tail_bytes.copy(buffer, n, tail_sent);
    tail_sent += n;
    return n;
  };

  std::string body;
  zelt::platform::HttpResponse answer;
  bool received =
      zelt::platform::HttpPerform(request, &answer, [&body](const char* data, size_t size) {
        if (body.size() + size > kMaxAnswerBytes) return false;
        body.append(data, size);
        return true;
      });
  if (!received || file_short) return -1;

  std::string charset = Charset(answer.headers);
  std::wstring text;
  if (charset.rfind("utf-8", 0) == 0) text = zelt::platform::Utf8ToWide(body);
  if (text.empty()) text = zelt::platform::AnsiToWide(body);
  if (text.empty()) return -1;
  response = text;
  // A refused upload (status other than 200) is a failed one, whatever its text says.
  return answer.status_code == 200 ? 0 : -1;
}
