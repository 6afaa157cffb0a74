// The conventions every cloud call shares: the query encoder, the service addresses from the
// settings, the POST headers, compact JSON, and the result codes for every kind of answer,
// against a scripted loopback server.
#include <gtest/gtest.h>

#include <string>

#include "common/library_constants.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "session/cloud.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_env.h"

namespace {

using zelt::test::HttpFixture;
using zelt::test::HttpReply;
using zelt::test::HttpRequestSeen;
using zelt::test::MakeReply;

// Turns the fixture's UTF-8 URLs into the wide strings the cloud calls take.
std::wstring W(const std::string& s) { return zelt::platform::Utf8ToWide(s); }

// {"code":0,"data":[[...[]...]]} with `depth` nested arrays in "data".
std::string Nested(int depth) {
  return "{\"code\":0,\"data\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(CloudQueryEncoderTest, KeepsUnreservedAndEscapesTheRest) {
  struct Case {
    std::wstring in;
    std::string out;
  } cases[] = {
      {L"", ""},
      {L"a b", "a%20b"},
      {L"é", "%C3%A9"},
      {L"a-b_c.d", "a-b_c.d"},
      {L"&-./:=?_~", "&-./:=?_~"},
      {L"AZaz09", "AZaz09"},
      {L"+%#\"", "%2B%25%23%22"},
      {L"组", "%E7%BB%84"},
      {std::wstring(5000, L'a'), std::string(4095, 'a')},
      // Stops before an escape that would not fit whole: 1 + 1364 * 3 = 4093 bytes.
      {L"a" + std::wstring(2000, L' '), "a" +
                                            [] {
                                              std::string s;
                                              for (int i = 0; i < 1364; ++i) s += "%20";
                                              return s;
                                            }()},
  };
  // Spaces and characters such as + % # and the double quote are escaped, while & / : = ? ~ are
  // kept, and non-ASCII text becomes percent-escaped UTF-8. Output is capped at 4095 bytes: 5000
  // letters stop at 4095, but a run of spaces stops at 4093, because one more three-byte escape
  // would reach 4096.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.substr(0, 40));
    EXPECT_EQ(zelt::cloud::EncodeQuery(c.in), c.out);
  }
}

TEST(CloudConventionsTest, ServiceAddressesComeFromTheSettings) {
  using zelt::common::kSettingsSection;
  EXPECT_EQ(zelt::cloud::TunnelServiceBase(), L"http://127.0.0.1:8899");
  EXPECT_EQ(zelt::cloud::AppServiceBase(), L"http://127.0.0.1:8899");
  SetVantorConfig(kSettingsSection, zelt::cloud::kTunnelHostKey, L"tunnels.test");
  SetVantorConfig(kSettingsSection, zelt::cloud::kAppHostKey, L"10.1.2.3:9000");
  EXPECT_EQ(zelt::cloud::TunnelServiceBase(), L"http://tunnels.test:8899");
  EXPECT_EQ(zelt::cloud::AppServiceBase(), L"http://10.1.2.3:9000");
  SetVantorConfig(kSettingsSection, zelt::cloud::kAppHostKey, L"[::1]");
  EXPECT_EQ(zelt::cloud::AppServiceBase(), L"http://[::1]:8899");
}

// Members come out sorted by key whatever the insertion order. UTF-8 stays unescaped, a 64-bit
// integer keeps all its digits, and every result, even an empty array, ends in a line feed.
TEST(CloudConventionsTest, CompactJsonSortsMembersAndEndsWithALineFeed) {
  Json::Value v(Json::objectValue);
  v["b"] = 1;
  v["a"] = "\xC3\xA9";
  v["c"] = Json::Value(Json::arrayValue);
  v["c"].append(Json::Int64(5000000000LL));
  EXPECT_EQ(zelt::cloud::CompactJson(v), "{\"a\":\"\xC3\xA9\",\"b\":1,\"c\":[5000000000]}\n");
  EXPECT_EQ(zelt::cloud::CompactJson(Json::Value(Json::arrayValue)), "[]\n");
}

// The first POST is sent before any token is set and the second after, so the pair shows the token
// header appears only once a token is configured.
TEST(CloudConventionsTest, PostCarriesTheConventionalHeadersAndTheToken) {
  HttpFixture server([](const HttpRequestSeen&) { return MakeReply(200, "{\"code\":0}"); });
  std::string body = "[{\"a\":1}]\n";
  zelt::cloud::Answer plain = zelt::cloud::Post(W(server.Url("/zelt/rds/w")), body);
  EXPECT_EQ(plain.code, 0);
  SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kTokenKey, L"s3cret");
  zelt::cloud::Post(W(server.Url("/zelt/rds/w")), body);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json; charset=utf-8");
  // The timestamp header must parse as an integer and exceed the floor checked below.
  long long stamp = std::stoll(seen[0].Header("timestamp"));
  EXPECT_GT(stamp, 1600000000LL);
  // Without a token, the header is left out rather than sent empty: the raw header text has no
  // "token:" at all.
  EXPECT_EQ(seen[0].Header("token"), "");
  EXPECT_EQ(seen[0].headers.find("token:"), std::string::npos);
  EXPECT_EQ(seen[1].Header("token"), "s3cret");
  // PostHeaders builds the block in a fixed order, timestamp, Content-Length, Content-Type and
  // then token, each ended by CRLF; the token appears because it was set above.
  EXPECT_EQ(zelt::cloud::PostHeaders(3, 17),
            L"timestamp: 17\r\nContent-Length: 3\r\n"
            L"Content-Type: application/json; charset=utf-8\r\ntoken: s3cret\r\n");
}

// A success gives 0 or the service's own code. An error status such as 404 or 500 gives -2, even
// with a valid JSON body. A body that does not parse gives -3; this covers empty, truncated,
// nested deeper than 1000 levels, or above 16 MiB. JSON without an integer code on a top-level
// object gives -4, and a failed request gives -1.
TEST(CloudConventionsTest, EveryKindOfAnswerGivesItsResultCode) {
  struct Case {
    const char* name;
    HttpReply reply;
    int code;
    bool has_data;
    int post_code = 1000;  // when a POST answers otherwise than a GET
  } cases[] = {
      {"success", MakeReply(200, "{\"code\":0,\"data\":[1,2]}"), 0, true},
      {"service code", MakeReply(200, "{\"code\":7,\"data\":{}}"), 7, true},
      {"status 500 with json", MakeReply(500, "{\"code\":0,\"data\":[]}"), -2, false},
      {"status 404", MakeReply(404, "nope"), -2, false},
      {"not json", MakeReply(200, "<b>hello</b>"), -3, false},
      {"empty body", MakeReply(200, ""), -3, false},
      {"cut json", MakeReply(200, "{\"code\":0,\"da"), -3, false},
      {"no code", MakeReply(200, "{\"data\":[]}"), -4, false},
      {"null code", MakeReply(200, "{\"code\":null,\"data\":[]}"), -4, false},
      {"string code", MakeReply(200, "{\"code\":\"0\"}"), -4, false},
      {"array answer", MakeReply(200, "[1]"), -4, false},
      {"nested within the limit", MakeReply(200, Nested(90)), 0, true},
      {"nested 1001 deep", MakeReply(200, Nested(1001)), -3, false},
      {"nested far deeper", MakeReply(200, Nested(100000)), -3, false},
      {"answer above 16 MiB",
       MakeReply(200, "{\"code\":0,\"data\":\"" + std::string(16u << 20, 'x') + "\"}"), -3, false},
      {"null data", MakeReply(200, "{\"code\":0,\"data\":null}"), 0, false},
      {"missing data", MakeReply(200, "{\"code\":3}"), 3, false},
      {"no content length", MakeReply(200, "{\"code\":0,\"data\":[]}", "", false), 0, true},
      {"utf-8 text",
       MakeReply(200, "{\"code\":0,\"data\":\"\xE7\xBB\x84\"}",
                 "Content-Type: application/json;charset=UTF-8\r\n"),
       0, true},
      // A GET of a cut page is tried twice and fails; a POST takes it as it is.
      {"cut html",
       {"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n<html><body>cut"},
       -1,
       false,
       -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so replies and requests never mix between cases.
    HttpFixture server([&](const HttpRequestSeen&) { return c.reply; });
    zelt::cloud::Answer get = zelt::cloud::Get(W(server.Url("/zelt/rds/r")));
    EXPECT_EQ(get.code, c.code);
    // Data counts as present only when it is non-null, so "data":null and a missing data member
    // both leave it null while the code still comes through.
    EXPECT_EQ(!get.data.isNull(), c.has_data);
    zelt::cloud::Answer post = zelt::cloud::Post(W(server.Url("/zelt/rds/w")), "[]");
    // A post_code left at its default 1000 means the POST must give the same code as the GET.
    EXPECT_EQ(post.code, c.post_code == 1000 ? c.code : c.post_code);
  }
  HttpFixture utf8([](const HttpRequestSeen&) {
    return MakeReply(200, "{\"code\":0,\"data\":\"\xE7\xBB\x84\"}",
                     "Content-Type: application/json;charset=UTF-8\r\n");
  });
  // A UTF-8 answer's string reaches data byte for byte.
  EXPECT_EQ(zelt::cloud::Get(W(utf8.Url("/"))).data.asString(), "\xE7\xBB\x84");

  // A port with no listener makes the request fail, which Get reports as -1.
  uint16_t closed = zelt::test::FreeLoopbackPort();
  EXPECT_EQ(zelt::cloud::Get(L"http://127.0.0.1:" + std::to_wstring(closed) + L"/").code, -1);
}

}  // namespace
