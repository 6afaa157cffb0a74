// What every call to the cloud configuration service shares: the service addresses (settings
// of config.ini), the query encoder, the POST headers, one GET or POST with the conventional
// time-outs, and the evaluation of the answer into a result code and its "data". Stateless;
// any thread may call (each call uses its own WinHttpClient).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

class WinHttpClient;

namespace zelt::cloud {

// Result codes besides the service's own "code".
inline constexpr int kRequestFailed = -1;  // no response
inline constexpr int kBadStatus = -2;      // status other than 200
inline constexpr int kNotJson = -3;        // the answer is not JSON
inline constexpr int kNoCode = -4;         // no usable "code" member

// Settings (section "Settings" of config.ini): "host" or "host:port" of the two services, and
// the token that writes carry in a "token" header (none when empty).
inline constexpr const wchar_t* kTunnelHostKey = L"TunnelCloudHost";
inline constexpr const wchar_t* kAppHostKey = L"AppCloudHost";
inline constexpr const wchar_t* kTokenKey = L"CloudToken";
inline constexpr const wchar_t* kDefaultHost = L"127.0.0.1:8899";
inline constexpr int kDefaultPort = 8899;

// "http://host:port" of the tunnel-list service and of the application service.
std::wstring TunnelServiceBase();
std::wstring AppServiceBase();

// UTF-8 bytes of `value`; letters, digits and "&-./:=?_~" stay, every other byte becomes %XX
// (upper-case hex). At most 4095 bytes; encoding stops before a byte that would not fit.
std::string EncodeQuery(const std::wstring& value);

// The extra header lines of a write with a body of `body_length` bytes at Unix time `now`.
std::wstring PostHeaders(std::size_t body_length, std::int64_t now);

// Compact JSON (no blanks, members in ascending name order, UTF-8 kept) ending with "\n".
std::string CompactJson(const Json::Value& value);

struct Answer {
  int code = kRequestFailed;
  Json::Value data;  // null when missing or null in the answer
};

// One read (GET, no body) or write (POST of a UTF-8 JSON body) with the time-outs 0, 10000,
// 10000 and 10000 ms, evaluated with Evaluate.
Answer Get(const std::wstring& url);
Answer Post(const std::wstring& url, const std::string& body);

// Result of a finished Send: -1 when it failed, -2 for a status other than 200, -3 when the
// text is not JSON, -4 without an integer "code", else "code" with "data".
Answer Evaluate(bool sent, const WinHttpClient& client);

}  // namespace zelt::cloud
