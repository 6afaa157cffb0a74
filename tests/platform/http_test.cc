// HttpPerform against scripted loopback servers: streaming both ways, header and status
// capture, failures mapped to WinHTTP numbers, the progress-based time-outs, and the user's
// proxy configuration from the environment.
#include "platform/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/http_fixture.h"
#include "tests/support/test_env.h"

namespace zelt::platform {
namespace {

using test::HttpFixture;
using test::HttpReply;
using test::HttpRequestSeen;
using test::MakeReply;

TEST(HttpPerformTest, StreamsRequestAndResponseBodies) {
  std::string big(300 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  HttpFixture server([&](const HttpRequestSeen& req) { return MakeReply(200, req.body); });

  HttpRequest request;
  request.method = "POST";
  request.url = server.Url("/echo");
  request.headers = {"X-Test: 1"};
  size_t offset = 0;
  request.body_reader = [&](char* buf, size_t cap) {
    size_t n = std::min(cap, big.size() - offset);
    std::memcpy(buf, big.data() + offset, n);
    offset += n;
    return n;
  };
  request.body_length = static_cast<int64_t>(big.size());
  std::string received;
  size_t pieces = 0;
  HttpResponse response;
  ASSERT_TRUE(HttpPerform(request, &response, [&](const char* d, size_t n) {
    received.append(d, n);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(response.status_text, "200");
  EXPECT_EQ(received, big);
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(response.body_bytes, big.size());
  EXPECT_NE(response.headers.find("Content-Length: 307200"), std::string::npos);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("X-Test"), "1");
  // Only what the caller asked for: no Expect, Accept or form content type from libcurl.
  EXPECT_EQ(seen[0].Header("Expect"), "");
  EXPECT_EQ(seen[0].Header("Accept"), "");
  EXPECT_EQ(seen[0].Header("Content-Type"), "");
}

TEST(HttpPerformTest, KeepsOnlyTheFinalResponseAndNeverFollowsRedirects) {
  HttpFixture server([](const HttpRequestSeen&) {
    return HttpReply{
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: /x\r\n"
        "Content-Length: 0\r\n\r\n"};
  });
  HttpRequest request;
  request.url = server.Url("/");
  HttpResponse response;
  ASSERT_TRUE(HttpPerform(request, &response, nullptr));
  EXPECT_EQ(response.status_code, 302);
  EXPECT_EQ(response.headers.find("100 Continue"), std::string::npos);
  EXPECT_NE(response.headers.find("Location: /x"), std::string::npos);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpPerformTest, FailuresCarryWinHttpNumbers) {
  uint16_t closed = test::FreeLoopbackPort();
  HttpFixture silent([](const HttpRequestSeen&) { return HttpReply{"", true}; });
  HttpFixture cut([](const HttpRequestSeen&) {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part"};
  });
  struct Case {
    const char* name;
    std::string url;
    uint32_t error;
    bool request_sent;
    int status;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed) + "/", kHttpErrorCannotConnect,
       false, 0},
      {"no answer", silent.Url("/"), kHttpErrorTimeout, true, 0},
      {"cut body", cut.Url("/"), kHttpErrorConnectionError, true, 200},
      {"scheme", "ftp://127.0.0.1/", kHttpErrorUnrecognizedScheme, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = c.url;
    request.timeouts = {0, 2000, 300, 300};
    std::string body;
    HttpResponse response;
    EXPECT_FALSE(HttpPerform(request, &response, [&](const char* d, size_t n) {
      body.append(d, n);
      return true;
    }));
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(response.request_sent, c.request_sent);
    EXPECT_EQ(response.status_code, c.status);
  }
}

TEST(HttpPerformTest, SinkCanStopTheTransfer) {
  HttpFixture server(
      [](const HttpRequestSeen&) { return MakeReply(200, std::string(50000, 'y')); });
  HttpRequest request;
  request.url = server.Url("/");
  HttpResponse response;
  EXPECT_FALSE(HttpPerform(request, &response, [](const char*, size_t) { return false; }));
  EXPECT_EQ(response.error, kHttpErrorOperationCancelled);
  EXPECT_EQ(response.status_code, 200);
}

TEST(HttpPerformTest, ExplicitProxyGetsTheAbsoluteUrlAndCredentials) {
  HttpFixture proxy([](const HttpRequestSeen&) { return MakeReply(200, "via proxy"); });
  HttpRequest request;
  request.url = "http://127.0.0.1:9/target?q=1";
  request.proxy.address = "127.0.0.1:" + std::to_string(proxy.port());
  request.proxy.user = "u";
  request.proxy.password = "p";
  std::string body;
  HttpResponse response;
  ASSERT_TRUE(HttpPerform(request, &response, [&](const char* d, size_t n) {
    body.append(d, n);
    return true;
  }));
  EXPECT_EQ(body, "via proxy");
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://127.0.0.1:9/target?q=1");
  EXPECT_EQ(seen[0].Header("Proxy-Authorization"), "Basic dTpw");
}

TEST(HttpPerformTest, EnvironmentIsIgnoredUnlessAsked) {
  HttpFixture proxy([](const HttpRequestSeen&) { return MakeReply(200, "via proxy"); });
  HttpFixture direct([](const HttpRequestSeen&) { return MakeReply(200, "direct"); });
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  test::SetEnv("http_proxy", proxy_url.c_str());
  test::SetEnv("no_proxy", nullptr);
  test::SetEnv("NO_PROXY", nullptr);
  HttpRequest request;
  request.url = direct.Url("/");
  HttpResponse response;
  std::string body;
  ASSERT_TRUE(HttpPerform(request, &response, [&](const char* d, size_t n) {
    body.append(d, n);
    return true;
  }));
  EXPECT_EQ(body, "direct");
  EXPECT_EQ(proxy.Requests().size(), 0u);
}

TEST(UserProxyConfigTest, ReadsTheEnvironmentPerSchemeAndBypassList) {
  struct Case {
    const char* http_proxy;
    const char* https_proxy;
    const char* no_proxy;
    const char* url;
    const char* expect;
  } cases[] = {
      {"http://p:1", nullptr, nullptr, "http://h.example/x", "http://p:1"},
      {"http://p:1", nullptr, nullptr, "https://h.example/x", ""},
      {nullptr, "http://s:2", nullptr, "https://h.example/x", "http://s:2"},
      {"http://p:1", nullptr, "h.example", "http://h.example/x", ""},
      {"http://p:1", nullptr, ".example", "http://a.h.example/x", ""},
      {"http://p:1", nullptr, "other, example", "http://h.example:80/x", ""},
      {"http://p:1", nullptr, "xample", "http://h.example/x", "http://p:1"},
      {"http://p:1", nullptr, "*", "http://h.example/x", ""},
      {nullptr, nullptr, nullptr, "http://h.example/x", ""},
  };
  for (const char* name : {"HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY"}) {
    test::SetEnv(name, nullptr);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    test::SetEnv("http_proxy", c.http_proxy);
    test::SetEnv("https_proxy", c.https_proxy);
    test::SetEnv("no_proxy", c.no_proxy);
    HttpProxy proxy = GetUserProxyConfig(c.url);
    EXPECT_EQ(proxy.address, c.expect);
  }
}

}  // namespace
}  // namespace zelt::platform
