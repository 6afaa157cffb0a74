// HTTP client throughput on loopback: the streaming primitive (body handed to a sink), the
// buffering WinHttpClient, one small cloud call, and the query encoder. The scripted server
// runs in this process and serves one connection at a time.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/codepage.h"
#include "platform/http.h"
#include "session/cloud.h"
#include "session/win_http_client.h"
#include "tests/support/http_fixture.h"

namespace {

using zelt::test::HttpFixture;
using zelt::test::HttpReply;
using zelt::test::HttpRequestSeen;
using zelt::test::MakeReply;

HttpReply SizedReply(size_t size) { return MakeReply(200, std::string(size, 'x')); }

void BM_HttpPerformStreamed(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  HttpReply reply = SizedReply(size);
  HttpFixture server([&](const HttpRequestSeen&) { return reply; });
  zelt::platform::HttpRequest request;
  request.url = server.Url("/");
  for (auto _ : state) {
    zelt::platform::HttpResponse response;
    size_t got = 0;
    bool ok = zelt::platform::HttpPerform(request, &response, [&](const char*, size_t n) {
      got += n;
      return true;
    });
    if (!ok || got != size) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_HttpPerformStreamed)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

void BM_WinHttpClientGet(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  HttpReply reply = SizedReply(size);
  HttpFixture server([&](const HttpRequestSeen&) { return reply; });
  std::wstring url = zelt::platform::Utf8ToWide(server.Url("/"));
  for (auto _ : state) {
    WinHttpClient client(url);
    if (!client.Send(L"GET") || client.GetRawResponseReceivedContentLength() != size) {
      state.SkipWithError("transfer failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WinHttpClientGet)->Arg(10 << 10)->Arg(1 << 20)->UseRealTime();

void BM_CloudCall(benchmark::State& state) {
  HttpFixture server([](const HttpRequestSeen&) {
    return MakeReply(200, "{\"code\":0,\"data\":[{\"id\":1,\"appName\":\"a\"}]}");
  });
  std::wstring url = zelt::platform::Utf8ToWide(server.Url("/zelt/rds/api/app/list/g"));
  for (auto _ : state) {
    if (zelt::cloud::Get(url).code != 0) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_CloudCall)->UseRealTime();

void BM_EncodeQuery(benchmark::State& state) {
  std::wstring value = L"组名 group-name_1.2/测试?&=~";
  for (auto _ : state) benchmark::DoNotOptimize(zelt::cloud::EncodeQuery(value));
}
BENCHMARK(BM_EncodeQuery);

}  // namespace

// Defined here so the test-support library's own main is not linked in.
BENCHMARK_MAIN();
