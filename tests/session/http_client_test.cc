// WinHttpClient against a scripted loopback server: argument errors, header and body handling,
// charsets, cut HTML pages, time-outs and the fallback to the user's proxy configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/codepage.h"
#include "session/win_http_client.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_env.h"

namespace {

using zelt::test::HttpFixture;
using zelt::test::HttpReply;
using zelt::test::HttpRequestSeen;
using zelt::test::MakeReply;

// Turns the fixture's UTF-8 URLs into the wide strings WinHttpClient takes.
std::wstring W(const std::string& s) { return zelt::platform::Utf8ToWide(s); }

// Clearing the proxy environment before each test keeps a proxy configured on the machine from
// catching the loopback requests.
class WinHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { zelt::test::ClearProxyEnvironment(); }
};

// Argument errors are caught before anything is sent: an empty URL gives 3, PUT and DELETE give
// 87, and an ftp URL or one without a scheme gives 12006. The case of an accepted verb does not
// matter.
TEST_F(WinHttpClientTest, RejectsMissingUrlAndUnknownVerb) {
  HttpFixture server([](const HttpRequestSeen&) { return MakeReply(200, "ok"); });
  struct Case {
    std::wstring url;
    std::wstring verb;
    bool sent;
    DWORD error;
  } cases[] = {
      {L"", L"GET", false, 3},
      {W(server.Url("/")), L"PUT", false, 87},
      {W(server.Url("/")), L"DELETE", false, 87},
      {W(server.Url("/")), L"get", true, 0},
      {W(server.Url("/")), L"Post", true, 0},
      {L"ftp://127.0.0.1/x", L"GET", false, 12006},
      {L"no-scheme", L"GET", false, 12006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb.begin(), c.verb.end()));
    // A fresh client for each case makes each GetLastError reflect only that Send.
    WinHttpClient client(c.url);
    EXPECT_EQ(client.Send(c.verb), c.sent);
    EXPECT_EQ(client.GetLastError(), c.error);
  }
  // Only the "get" and "Post" cases reach the server.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(WinHttpClientTest, SendsHeadersCookiesAndBodyAndReadsTheAnswer) {
  HttpFixture server([](const HttpRequestSeen&) {
    return MakeReply(201, "created",
                     "Content-Type: text/plain\r\nset-cookie: a=1; Path=/\r\n"
                     "Set-Cookie:  b=2 \r\n");
  });
  WinHttpClient client(W(server.Url("/p?x=1")));
  // Extra headers are passed as a CRLF-separated block and arrive as written.
  client.SetExtraHeaders(L"timestamp: 7\r\nX-Two: 2\r\n");
  client.SetAdditionalRequestCookies(L"sid=abc");
  const char body[] = "{\"k\":1}";
  client.SetBody(body, sizeof body - 1);
  ASSERT_TRUE(client.Send(L"POST"));
  // The status text is the numeric status code written in decimal.
  EXPECT_EQ(client.GetStatusText(), L"201");
  EXPECT_EQ(client.GetResponseText(), L"created");
  // Set-Cookie headers of any letter case are gathered and trimmed of surrounding spaces. They are
  // joined by "; ", and the result ends with ";".
  EXPECT_EQ(client.GetResponseCookies(), L"a=1; Path=/; b=2;");
  // The declared and received lengths agree when the server sends Content-Length.
  EXPECT_EQ(client.GetRawResponseContentLength(), 7u);
  EXPECT_EQ(client.GetRawResponseReceivedContentLength(), 7u);
  EXPECT_EQ(client.GetHost(), L"127.0.0.1");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/p?x=1");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].Header("timestamp"), "7");
  EXPECT_EQ(seen[0].Header("X-Two"), "2");
  EXPECT_EQ(seen[0].Header("Cookie"), "sid=abc");
  // The client identifies itself with a fixed User-Agent.
  EXPECT_EQ(seen[0].Header("User-Agent"), "WinHttpClient");
}

TEST_F(WinHttpClientTest, DecodesByCharset) {
  // Setting the ANSI code page to GBK makes bodies without a usable charset decode as GBK.
  zelt::test::SetEnv("ZELT_ANSI_CODEPAGE", "GBK");
  const std::string utf8 = "\xE4\xB8\xAD\xC3\xA9";  // 中é
  const std::string gbk = "\xD6\xD0";               // 中
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    std::wstring text;
    std::wstring charset;
  } cases[] = {
      {"utf-8", "Content-Type: text/html; charset=utf-8\r\n", utf8, L"中é", L"utf-8"},
      {"UTF-8 upper", "Content-Type: text/html;CHARSET=UTF-8\r\n", utf8, L"中é", L"UTF-8"},
      {"no charset", "Content-Type: text/plain\r\n", gbk, L"中", L""},
      {"gbk named", "Content-Type: text/plain; charset=GBK\r\n", gbk, L"中", L"GBK"},
      {"odd charset", "Content-Type: text/plain; charset=x_weird-1;q\r\n", gbk, L"中",
       L"x_weird-1"},
  };
  // The charset key matches in any case, and its value is reported as written, ending at the next
  // ';'. An unrecognised charset such as x_weird-1 falls back to the ANSI code page, so the GBK
  // bytes still decode.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFixture server([&](const HttpRequestSeen&) { return MakeReply(200, c.body, c.headers); });
    WinHttpClient client(W(server.Url("/")));
    ASSERT_TRUE(client.Send(L"GET"));
    EXPECT_EQ(client.GetResponseText(), c.text);
    EXPECT_EQ(client.GetResponseCharset(), c.charset);
  }
}

// Without Content-Length, the declared length reads 0 but the whole body is still read; 100000
// bytes is enough to make the receive buffer grow.
TEST_F(WinHttpClientTest, ReadsBodiesWithoutContentLengthAndGrowsTheBuffer) {
  std::string big(100000, 'z');
  // Distinct first and last bytes expose a lost or shifted chunk at either end.
  big[0] = 'a';
  big.back() = 'b';
  HttpFixture server([&](const HttpRequestSeen&) { return MakeReply(200, big, "", false); });
  // The counter is static so the capture-free callback can reach it; the last progress report must
  // equal the full body size.
  static std::atomic<DWORD> last_progress{0};
  WinHttpClient client(W(server.Url("/")));
  client.SetProgressCallback([](DWORD received, DWORD) { last_progress = received; });
  ASSERT_TRUE(client.Send(L"GET"));
  EXPECT_EQ(client.GetRawResponseContentLength(), 0u);
  ASSERT_EQ(client.GetRawResponseReceivedContentLength(), big.size());
  EXPECT_EQ(std::string(client.GetRawResponseContent(), big.size()), big);
  EXPECT_EQ(last_progress.load(), big.size());
}

// Only a GET whose body starts as HTML and arrives incomplete is fetched again. A second cut
// answer fails Send with 13. A whole second answer succeeds, but 13 from the first attempt stays
// as the last error. POST answers and plain text are taken as they come.
TEST_F(WinHttpClientTest, CutHtmlIsFetchedTwiceThenFailsWith13) {
  struct Case {
    const char* name;
    const char* verb;
    std::vector<HttpReply> replies;
    bool sent;
    size_t requests;
    DWORD error;
  } cases[] = {
      {"cut twice",
       "GET",
       {MakeReply(200, "<html><body>cut", "", false),
        {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<html><body>cut short"}},
       false,
       2,
       13},
      {"cut once",
       "GET",
       {MakeReply(200, "<html><body>cut", "", false), MakeReply(200, "<html>whole</html>")},
       true,
       2,
       13},
      {"post is not checked", "POST", {MakeReply(200, "<html><body>cut")}, true, 1, 0},
      {"cut plain text kept",
       "GET",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nplain part"}},
       true,
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> next{0};
    // Replies are handed out in request order, and the last one is repeated for any further
    // request.
    HttpFixture server([&](const HttpRequestSeen&) {
      size_t i = next++;
      return c.replies[std::min(i, c.replies.size() - 1)];
    });
    WinHttpClient client(W(server.Url("/page")));
    EXPECT_EQ(client.Send(W(c.verb)), c.sent);
    EXPECT_EQ(server.Requests().size(), c.requests);
    EXPECT_EQ(client.GetLastError(), c.error);
  }
}

// A redirect is not followed and an error status is not a send failure: both Sends succeed, the
// answer keeps the 302 and its Location, and the server sees exactly two requests.
TEST_F(WinHttpClientTest, KeepsRedirectsAndErrorStatusesAsAnswers) {
  HttpFixture server([](const HttpRequestSeen& req) {
    if (req.target == "/moved") return MakeReply(302, "", "Location: http://elsewhere/\r\n");
    return MakeReply(500, "{\"code\":0}");
  });
  WinHttpClient moved(W(server.Url("/moved")));
  ASSERT_TRUE(moved.Send(L"GET"));
  EXPECT_EQ(moved.GetStatusText(), L"302");
  EXPECT_EQ(moved.GetResponseLocation(), L"http://elsewhere/");
  WinHttpClient failed(W(server.Url("/x")));
  ASSERT_TRUE(failed.Send(L"GET"));
  EXPECT_EQ(failed.GetStatusText(), L"500");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(WinHttpClientTest, FailsAfterTwoAttempts) {
  // The silent server never answers, so each attempt ends in a time-out. The short times keep the
  // test quick, and two requests show exactly one retry.
  HttpFixture silent([](const HttpRequestSeen&) { return HttpReply{"", true}; });
  WinHttpClient slow(W(silent.Url("/")));
  slow.SetTimeouts(0, 2000, 200, 200);
  EXPECT_FALSE(slow.Send(L"GET"));
  EXPECT_EQ(slow.GetLastError(), 12002u);
  EXPECT_EQ(silent.Requests().size(), 2u);

  // A refused connection fails with 12029 instead of the time-out code.
  uint16_t closed = zelt::test::FreeLoopbackPort();
  WinHttpClient refused(L"http://127.0.0.1:" + std::to_wstring(closed) + L"/");
  EXPECT_FALSE(refused.Send(L"GET"));
  EXPECT_EQ(refused.GetLastError(), 12029u);
}

// The target port is closed, so the direct send fails. The client then resends through the
// http_proxy server, with the absolute URL as the request target, unless no_proxy lists the host.
TEST_F(WinHttpClientTest, FallsBackToTheUsersProxyWhenDirectSendFails) {
  HttpFixture proxy([](const HttpRequestSeen&) { return MakeReply(200, "from proxy"); });
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  uint16_t closed = zelt::test::FreeLoopbackPort();
  std::string target = "http://127.0.0.1:" + std::to_string(closed) + "/t?g=1";
  struct Case {
    const char* name;
    const char* no_proxy;
    bool sent;
    size_t proxy_requests;
  } cases[] = {
      {"fallback", nullptr, true, 1},
      {"bypassed", "127.0.0.1", false, 0},
  };
  // One proxy server serves both cases, so its request count is compared against the count left by
  // the previous case.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelt::test::SetEnv("http_proxy", proxy_url.c_str());
    zelt::test::SetEnv("no_proxy", c.no_proxy);
    WinHttpClient client(W(target));
    EXPECT_EQ(client.Send(L"GET"), c.sent);
    auto seen = proxy.Requests();
    ASSERT_EQ(seen.size() - before, c.proxy_requests);
    if (c.sent) {
      EXPECT_EQ(client.GetResponseText(), L"from proxy");
      EXPECT_EQ(seen.back().target, target);
    }
    before = seen.size();
  }
}

// A proxy named with SetProxy takes the request even though http_proxy is set, and the user's
// proxy is never contacted.
TEST_F(WinHttpClientTest, ExplicitProxyWinsOverTheUsersProxy) {
  HttpFixture named([](const HttpRequestSeen&) { return MakeReply(200, "named"); });
  HttpFixture user([](const HttpRequestSeen&) { return MakeReply(200, "user"); });
  std::string user_url = "http://127.0.0.1:" + std::to_string(user.port());
  zelt::test::SetEnv("http_proxy", user_url.c_str());
  WinHttpClient client(L"http://127.0.0.1:9/x");
  client.SetProxy(W("127.0.0.1:" + std::to_string(named.port())));
  client.SetProxyUsername(L"u");
  client.SetProxyPassword(L"p");
  ASSERT_TRUE(client.Send(L"GET"));
  EXPECT_EQ(client.GetResponseText(), L"named");
  ASSERT_EQ(named.Requests().size(), 1u);
  // The proxy username and password arrive as Basic credentials.
  EXPECT_EQ(named.Requests()[0].Header("Proxy-Authorization"), "Basic dTpw");
  EXPECT_EQ(user.Requests().size(), 0u);
}

// A non-ASCII character and a space in the path are percent-encoded as UTF-8. An existing escape
// such as %41 passes unchanged instead of being escaped again.
TEST_F(WinHttpClientTest, EscapesWhatARequestLineCannotCarry) {
  HttpFixture server([](const HttpRequestSeen&) { return MakeReply(200, "ok"); });
  WinHttpClient client(W(server.Url("/list/")) + L"组 a?groupName=g%41");
  ASSERT_TRUE(client.Send(L"GET"));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/list/%E7%BB%84%20a?groupName=g%41");
}

}  // namespace
