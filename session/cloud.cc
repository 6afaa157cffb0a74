#include "session/cloud.h"

#include <ctime>
#include <exception>
#include <memory>
#include <sstream>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "session/win_http_client.h"

namespace zelt::cloud {
namespace {

constexpr std::size_t kMaxEncoded = 4095;
// What an answer may be: far above any real list, far below what would hurt to parse.
constexpr std::size_t kMaxAnswerBytes = 16u << 20;
constexpr int kMaxAnswerDepth = 100;

std::wstring ServiceBase(const wchar_t* key) {
  std::wstring host = GetVantorConfig(common::kSettingsSection, key, kDefaultHost);
  if (host.empty()) host = kDefaultHost;
  // A bare host name gets the service's port; "[v6]" and "host:port" are kept.
  size_t colon = host.rfind(L':');
  size_t bracket = host.rfind(L']');
  if (colon == std::wstring::npos || (bracket != std::wstring::npos && colon < bracket)) {
    host += L":" + std::to_wstring(kDefaultPort);
  }
  return L"http://" + host;
}

}  // namespace

std::wstring TunnelServiceBase() { return ServiceBase(kTunnelHostKey); }
std::wstring AppServiceBase() { return ServiceBase(kAppHostKey); }

std::string EncodeQuery(const std::wstring& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string utf8 = unicode2utf8(value);
  std::string out;
  for (unsigned char c : utf8) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("&-./:=?_~").find(static_cast<char>(c)) != std::string::npos;
    size_t need = keep ? 1 : 3;
    if (out.size() + need > kMaxEncoded) break;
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

std::wstring PostHeaders(std::size_t body_length, std::int64_t now) {
  std::wstring headers = L"timestamp: " + std::to_wstring(now) + L"\r\n" + L"Content-Length: " +
                         std::to_wstring(body_length) + L"\r\n" +
                         L"Content-Type: application/json; charset=utf-8\r\n";
  std::wstring token = GetVantorConfig(common::kSettingsSection, kTokenKey, L"");
  if (!token.empty()) headers += L"token: " + token + L"\r\n";
  return headers;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

Answer Evaluate(bool sent, const WinHttpClient& client) {
  Answer answer;
  if (!sent) return answer;
  if (client.GetStatusText() != L"200") {
    answer.code = kBadStatus;
    return answer;
  }
  std::string text = unicode2utf8(client.GetResponseText());
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kMaxAnswerDepth;
  Json::Value root;
  bool parsed = false;
  if (!text.empty() && text.size() <= kMaxAnswerBytes) {
    try {
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      std::string errors;
      parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
      // jsoncpp throws past its depth limit; that is an answer we cannot read, not a crash.
      parsed = false;
    }
  }
  if (!parsed) {
    answer.code = kNotJson;
    return answer;
  }
  const Json::Value* code = root.isObject() ? root.find("code", "code" + 4) : nullptr;
  if (!code || code->isNull() || !code->isConvertibleTo(Json::intValue) || code->isString()) {
    answer.code = kNoCode;
    return answer;
  }
  answer.code = code->asInt();
  if (const Json::Value* data = root.find("data", "data" + 4)) answer.data = *data;
  return answer;
}

Answer Get(const std::wstring& url) {
  WinHttpClient client(url);
  client.SetTimeouts(0, 10000, 10000, 10000);
  bool sent = client.Send(L"GET");
  return Evaluate(sent, client);
}

Answer Post(const std::wstring& url, const std::string& body) {
  WinHttpClient client(url);
  client.SetTimeouts(0, 10000, 10000, 10000);
  client.SetExtraHeaders(PostHeaders(body.size(), std::time(nullptr)));
  client.SetBody(body.data(), static_cast<std::uint32_t>(body.size()));
  bool sent = client.Send(L"POST");
  return Evaluate(sent, client);
}

}  // namespace zelt::cloud
