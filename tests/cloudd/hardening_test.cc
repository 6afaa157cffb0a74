// zelt-cloudd under hostile and heavy use: requests that break a limit get their answer and are
// closed while a well-behaved client goes on being served; a killed process leaves nothing
// behind after a restart; downloads racing uploads always get a whole file; two processes on
// one PostgreSQL database see each other's writes. Real processes on loopback, small limits
// and deadlines so the slow cases take seconds.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/cloudd/cloudd_fixture.h"
#include "tests/cloudd/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::cloudd {
namespace {

using namespace zelt::cloudd::testing;
using zelt::test::ChildProcess;
using zelt::test::PostgresServer;
using Clock = std::chrono::steady_clock;

// 64 KiB, the service's --max-body in the hostile fixture.
constexpr size_t kMaxBody = 64 * 1024;
// The per-address connection cap, passed as --max-conns-per-ip. With 1000 connections from one
// address, 960 of them must be refused.
constexpr int kPerAddress = 40;
// Written to the token file without a newline.
const char kToken[] = "s3cret";
const char kListPath[] = "/zelt/rds/app/config/getAppList?groupName=g";

// Each process needs a descriptor per connection of the many-connections case.
void RaiseFileLimit() {
  rlimit lim;
  // Raises only the soft limit, up to the hard limit, which needs no privilege. The service
  // started after this inherits the raised limit, and setrlimit failing is not treated as an
  // error.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

std::string UploadHead(const std::string& query, const std::string& token,
                       const std::string& framing) {
  // The request head ends with the blank line, and no body is sent here. `framing` must end in
  // "\r\n". The boundary is "b".
  return "POST /zelt/rds/app/config/upload?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         "token: " + token + "\r\nContent-Type: multipart/form-data; boundary=b\r\n" + framing +
         "\r\n";
}

// Sends `piece` every `every` until the service answers; the answer, or empty after `limit`.
std::string TrickleUntilAnswered(RawSocket& s, const std::string& piece,
                                 std::chrono::milliseconds every,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
  // The loop stops sending as soon as an answer can be read. A failed Send means the service
  // closed the connection, so what it sent is read.
  Clock::time_point end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (s.Readable()) return s.FinishAndRead();
    if (!s.Send(piece)) break;
    std::this_thread::sleep_for(every);
  }
  return s.FinishAndRead();
}

class HostileClients : public ::testing::Test {
 protected:
  // Short header and body deadlines of 1.5 s, a 5 s idle deadline, at most 50 header lines or 8192
  // header bytes, 40 connections per address and 200 in all. One application is uploaded, so a
  // well-served list has exactly one entry.
  void SetUp() override {
    RaiseFileLimit();
    std::string token_file = zelt::test::TempRoot() + "/token";
    zelt::test::WriteFile(token_file, kToken);
    port_ = zelt::test::FreeLoopbackPort();
    ASSERT_TRUE(
        StartCloudd(&service_, port_, zelt::test::MakeTempDir("cloudd"),
                    {"--token-file", token_file, "--max-body", std::to_string(kMaxBody),
                     "--header-timeout", "1.5", "--body-timeout", "1.5", "--idle-timeout", "5",
                     "--max-headers", "50", "--max-header-bytes", "8192", "--max-conns-per-ip",
                     std::to_string(kPerAddress), "--max-conns", "200"}))
        << service_.Output();
    Multipart m = BuildUpload("file", "App.rdp", "rdp");
    auto r = ClientFor(port_)->Post(std::string(kApp) + "upload?groupName=g&appName=App",
                                    {{"token", kToken}}, m.body, m.content_type);
    ASSERT_TRUE(r && r->status == 200);
  }

  // A well-behaved client, from 127.0.0.1, reads the group's list.
  bool GoodClientServed() {
    // A new client for each call, so the check always opens a fresh connection from 127.0.0.1.
    Answer a = Wrap(ClientFor(port_)->Get(kListPath));
    return a.status == 200 && a.json["data"].size() == 1;
  }

  uint16_t port_ = 0;
  ChildProcess service_;
};

// One hostile request: it runs `meanwhile` while its attack is under way and returns the
// service's raw answer.
struct HostileCase {
  // `attack` must call `meanwhile` while its own connection is still open in the middle of the
  // request, so the good client is served during the attack.
  const char* what;
  // Gets the port and the callback, and returns the raw bytes the service answered.
  std::function<std::string(uint16_t port, const std::function<void()>& meanwhile)> attack;
  int status;
};

TEST_F(HostileClients, EachGetsItsAnswerAndIsClosedWhileOthersAreServed) {
  const std::string good_token = kToken;
  const HostileCase cases[] = {
      {"chunked body over the limit",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         s.Send(
             UploadHead("groupName=g&appName=Big", good_token, "Transfer-Encoding: chunked\r\n"));
         // The chunk size is hex: 4000 is 16384 bytes. One chunk plus up to eight more is 144 KiB,
         // well over the 64 KiB limit. Sending stops early once the service has closed.
         std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
         s.Send(chunk);
         meanwhile();
         for (int i = 0; i < 8 && s.Send(chunk); ++i) {
         }
         return s.FinishAndRead();
       },
       413},
      {"a body that never ends",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         s.Send(
             UploadHead("groupName=g&appName=Slow", good_token, "Transfer-Encoding: chunked\r\n"));
         meanwhile();
         // A one-byte chunk every 200 ms never leaves a gap of 1.5 s, yet the answer must be 408.
         // The body deadline therefore bounds the whole body, not the gap between bytes.
         return TrickleUntilAnswered(s, "1\r\nx\r\n", std::chrono::milliseconds(200));
       },
       408},
      {"headers at one byte per second",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         s.Send("GET /zelt/rds/app/config/getAppList?groupName=g HTTP/1.1\r\nX-Slow: ");
         meanwhile();
         // Likewise for headers: a byte each second is still cut off by the 1.5 s header deadline.
         return TrickleUntilAnswered(s, "a", std::chrono::seconds(1));
       },
       408},
      {"10,000 headers",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         std::string head = "GET /zelt/rds/app/config/getAppList?groupName=g HTTP/1.1\r\n";
         // 10,000 lines of about 10 bytes each is far over 8192 bytes. The service may answer
         // before the blank line arrives.
         for (int i = 0; i < 10000; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
         s.Send(head);
         meanwhile();
         s.Send("\r\n");
         return s.FinishAndRead();
       },
       431},
      {"more header lines than allowed, under the byte limit",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         std::string head = "GET /zelt/rds/app/config/getAppList?groupName=g HTTP/1.1\r\n";
         // 60 lines of 6 bytes is 360 bytes, well under 8192 bytes but over the 50-line cap.
         for (int i = 0; i < 60; ++i) head += "X: v\r\n";
         meanwhile();
         s.Send(head + "\r\n");
         return s.FinishAndRead();
       },
       431},
      {"a huge upload with a wrong token: refused before its body",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         // A declared 150 MiB with a wrong token, and no body is ever sent. An answer at all shows
         // the refusal comes from the headers alone.
         s.Send(UploadHead("groupName=g&appName=X", "wrong", "Content-Length: 157286400\r\n"));
         meanwhile();
         return s.FinishAndRead();
       },
       403},
      {"a huge body for an unknown path",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         // An unknown path is answered 404 without reading the declared body.
         s.Send("POST /nothing HTTP/1.1\r\nContent-Length: 157286400\r\n\r\n");
         meanwhile();
         return s.FinishAndRead();
       },
       404},
      {"a declared length over the limit",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         // The right token, but the declared length is over the limit: 413 from the headers.
         s.Send(UploadHead("groupName=g&appName=X", good_token, "Content-Length: 157286400\r\n"));
         meanwhile();
         return s.FinishAndRead();
       },
       413},
      {"a broken chunk size",
       [&](uint16_t port, const std::function<void()>& meanwhile) {
         RawSocket s(port);
         s.Send(UploadHead("groupName=g&appName=X", good_token, "Transfer-Encoding: chunked\r\n"));
         meanwhile();
         // "zz" is not a hex chunk size.
         s.Send("zz\r\n");
         return s.FinishAndRead();
       },
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool served = false;
    // `served` is set only inside the callback. If the attack never calls it, the case fails.
    std::string answer = c.attack(port_, [&] { served = GoodClientServed(); });
    EXPECT_TRUE(served);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 300);
    // The answer says the connection ends, and it did end: ReadToEnd returned.
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // The body's JSON code matches the HTTP status.
    EXPECT_EQ(ParseJson(answer.substr(body + 4))["code"].asInt(), c.status);
  }
  // Nothing of the refused uploads stayed.
  EXPECT_TRUE(GoodClientServed());
  Answer list = Wrap(ClientFor(port_)->Get(kListPath));
  EXPECT_EQ(list.json["data"].size(), 1u);
}

TEST_F(HostileClients, ThousandConnectionsFromOneAddressDoNotShutOthersOut) {
  std::vector<std::unique_ptr<RawSocket>> flood;
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(std::make_unique<RawSocket>(port_, "127.0.0.2"));
    ASSERT_TRUE(flood.back()->ok()) << i;
  }
  // All but the address's share are answered at once.
  auto answered = [&] {
    int n = 0;
    for (auto& s : flood) n += s->Readable();
    return n;
  };
  // The 40 accepted connections send nothing. After the 1.5 s header deadline they may become
  // readable too, which is why this waits for at least 960 rather than exactly 960.
  EXPECT_TRUE(zelt::test::WaitUntil([&] { return answered() >= 1000 - kPerAddress; }));
  EXPECT_TRUE(GoodClientServed());
  int refused = 0;
  for (auto& s : flood) {
    // A connection with nothing to read is one of those held open.
    if (!s->Readable()) continue;
    s->SetTimeout(std::chrono::seconds(5));
    std::string a = s->ReadToEnd();
    // Only 429 answers are counted. A held connection that was cut off by its deadline is not
    // counted.
    if (StatusOf(a) == 429) ++refused;
  }
  EXPECT_EQ(refused, 1000 - kPerAddress);
  // Closing every flood socket frees the address's share, and the good client must still be
  // served.
  flood.clear();
  EXPECT_TRUE(GoodClientServed());
}

// With "Expect: 100-continue", the service must send the interim 100 answer before the client
// sends its body. 40,000 bytes of content fits under the 64 KiB limit, and the quoted token is
// accepted.
TEST_F(HostileClients, LargeUploadWaitsForContinueAndIsStored) {
  std::string content(40000, 'c');
  Multipart m = BuildUpload("file", "Big.rdp", content);
  RawSocket s(port_);
  s.Send(
      "POST /zelt/rds/app/config/upload?groupName=g&appName=Big HTTP/1.1\r\nHost: x\r\n"
      "token: \"s3cret\"\r\nExpect: 100-continue\r\nContent-Type: " +
      m.content_type + "\r\nContent-Length: " + std::to_string(m.body.size()) +
      "\r\nConnection: close\r\n\r\n");
  // Nothing else may come before the body is sent.
  std::string interim = s.ReadSome();
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  s.Send(m.body);
  std::string answer = s.ReadToEnd();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(
      Wrap(ClientFor(port_)->Get(std::string(kApp) + "download?groupName=g&appName=Big")).body,
      content);
}

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Each body must get 400 with a JSON code of 400, and the process must still be running
// afterwards.
TEST_F(HostileClients, UntrustedJsonIsABadRequestNeverACrash) {
  const std::string tunnel = R"({"appName":"t","ports":[{"serverPort":1,"clientPort":2}]})";
  const std::string port_pair = R"({"serverPort":1,"clientPort":2},)";
  // Bodies that are too deep, too many, malformed or out of range. Some examples: "20,000 numbers"
  // is 19,999 zeros followed by commas, then one last zero. "1001 tunnels" is 1000 copies with a
  // comma plus one more. The string before the 600 real levels holds brackets and an escaped
  // quote, so the depth must still be counted outside strings. 1e400 is beyond the range of a
  // double.
  struct Case {
    const char* what;
    std::string body;
  } const cases[] = {
      {"arrays nested 1001 deep", Repeat("[", 1001) + Repeat("]", 1001)},
      {"objects nested 1001 deep", Repeat("{\"a\":", 1001) + "1" + Repeat("}", 1001)},
      {"nested deep inside a tunnel's ports",
       "[{\"appName\":\"t\",\"ports\":[" + Repeat("[", 500) + Repeat("]", 500) + "]}]"},
      {"brackets inside strings do not hide real depth",
       "[\"[[[\\\"\"," + Repeat("[", 600) + Repeat("]", 600) + "]"},
      {"unclosed nesting", Repeat("[", 5000)},
      {"20,000 numbers", "[" + Repeat("0,", 19999) + "0]"},
      {"1001 tunnels", "[" + Repeat(tunnel + ",", 1000) + tunnel + "]"},
      {"a tunnel with 300 port pairs", "[{\"appName\":\"t\",\"ports\":[" + Repeat(port_pair, 299) +
                                           R"({"serverPort":1,"clientPort":2}]}])"},
      {"truncated", "[" + tunnel.substr(0, tunnel.size() - 3)},
      {"trailing bytes", "[" + tunnel + "]]"},
      {"duplicate member", R"([{"appName":"a","appName":"b"}])"},
      {"lone surrogate", R"([{"appName":"\ud800"}])"},
      {"invalid UTF-8", "[{\"appName\":\"\xff\xfe\"}]"},
      {"number beyond any integer", R"([{"appName":"a","id":1e400}])"},
      {"not JSON at all", "<xml/>"},
      {"a bare string", "\"[]\""},
  };
  // One client for all cases, so the connection must stay usable after each refusal.
  auto client = ClientFor(port_);
  const std::string path = std::string(kTunnelSave) + "g";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Wrap(client->Post(path, {{"token", kToken}}, c.body, "application/json"));
    EXPECT_EQ(a.status, 400) << a.body.substr(0, 200);
    EXPECT_EQ(a.json["code"].asInt(), 400);
    // An ASSERT stops at the first case that brought the service down, and prints its output.
    ASSERT_TRUE(service_.Running()) << service_.Output();
  }
  // Nothing of the refused bodies was stored, and a sound upload still is.
  Answer list = Wrap(client->Get(std::string(kTunnelList) + "g"));
  EXPECT_EQ(list.json["data"].size(), 0u);
  Answer saved =
      Wrap(client->Post(path, {{"token", kToken}}, "[" + tunnel + "]", "application/json"));
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Wrap(client->Get(std::string(kTunnelList) + "g")).json["data"].size(), 1u);
}

TEST(ConnectionLimit, OverallLimitRefusesTheRest) {
  uint16_t port = zelt::test::FreeLoopbackPort();
  ChildProcess service;
  // At most five connections in all. The 20 s idle deadline keeps the five held ones open for the
  // whole test.
  ASSERT_TRUE(StartCloudd(&service, port, zelt::test::MakeTempDir("cloudd"),
                          {"--max-conns", "5", "--idle-timeout", "20"}));
  std::vector<std::unique_ptr<RawSocket>> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<RawSocket>(port));
  // The five are accepted: each is served.
  for (auto& s : held) {
    // An HTTP/1.1 request without "Connection: close" keeps the connection open after its answer.
    ASSERT_TRUE(s->Send("GET /zelt/rds/app/config/getAppList?groupName=g HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(StatusOf(s->ReadSome()), 200);
  }
  // The sixth connection is answered 503 and closed without sending a request.
  RawSocket extra(port);
  EXPECT_EQ(StatusOf(extra.ReadToEnd()), 503);
  // Closing the five frees their slots. WaitUntil allows for the service to notice the closes.
  held.clear();
  EXPECT_TRUE(zelt::test::WaitUntil([&] {
    return Wrap(ClientFor(port)->Get("/zelt/rds/app/config/getAppList?groupName=g")).status == 200;
  }));
}

mode_t ModeOf(const std::string& path) {
  // Zeroed first, so a path that cannot be read gives mode 0.
  struct stat st {};
  stat(path.c_str(), &st);
  // Permission bits together with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload means a missing folder gives an empty list instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(CrashSafety, KillDuringUploadThenRestartLeavesNothingBehind) {
  std::string data = zelt::test::MakeTempDir("cloudd");
  chmod(data.c_str(), 0755);  // a folder that exists with a loose mode
  uint16_t port = zelt::test::FreeLoopbackPort();
  auto service = std::make_unique<ChildProcess>();
  // A 4 MiB limit, so the 3 MiB upload below is accepted while it streams.
  const std::vector<std::string> args = {"--max-body", "4194304"};
  ASSERT_TRUE(StartCloudd(service.get(), port, data, args)) << service->Output();
  // On start the service narrows the folder to owner-only.
  EXPECT_EQ(ModeOf(data), 0700u);

  Multipart kept = BuildUpload("file", "Kept.rdp", "kept");
  ASSERT_EQ(ClientFor(port)
                ->Post(std::string(kApp) + "upload?groupName=g&appName=Kept", kept.body,
                       kept.content_type)
                ->status,
            200);
  std::vector<std::string> blobs = FilesIn(data + "/files");
  ASSERT_EQ(blobs.size(), 1u);
  // Stored files are readable and writable by the owner only.
  EXPECT_EQ(ModeOf(data + "/files/" + blobs[0]), 0600u);

  // An upload of 3 MiB, cut off by kill -9 after 1 MiB has arrived.
  Multipart big = BuildUpload("file", "Big.rdp", std::string(3 << 20, 'b'));
  RawSocket s(port);
  s.Send("POST /zelt/rds/app/config/upload?groupName=g&appName=Big HTTP/1.1\r\nContent-Type: " +
         big.content_type + "\r\nContent-Length: " + std::to_string(big.body.size()) + "\r\n\r\n");
  s.Send(std::string_view(big.body).substr(0, 1 << 20));
  // A temporary file over 512 KiB shows that the upload is being written to disk as it arrives,
  // before the kill.
  ASSERT_TRUE(zelt::test::WaitUntil([&] {
    for (const auto& name : FilesIn(data + "/tmp")) {
      std::error_code ec;
      if (std::filesystem::file_size(data + "/tmp/" + name, ec) > (512u << 10)) return true;
    }
    return false;
  }));
  EXPECT_EQ(ModeOf(data + "/tmp/" + FilesIn(data + "/tmp")[0]), 0600u);
  // A file stored by an earlier version, readable by everyone, is made owner-only.
  chmod((data + "/files/" + blobs[0]).c_str(), 0644);
  // What a kill between storing a file and committing its row leaves: a file no row names.
  zelt::test::WriteFile(data + "/files/0123456789abcdef0123456789abcdef.rdp", "orphan");
  // SIGKILL leaves the service no chance to clean up. Everything below must be done by the next
  // start.
  service->Stop(SIGKILL);
  s.Close();

  service = std::make_unique<ChildProcess>();
  // Same port and same folder.
  ASSERT_TRUE(StartCloudd(service.get(), port, data, args)) << service->Output();
  EXPECT_NE(service->Output().find("removed temporary file " + data + "/tmp/upload-"),
            std::string::npos)
      << service->Output();
  EXPECT_NE(service->Output().find("removed unreferenced file " + data +
                                   "/files/0123456789abcdef0123456789abcdef.rdp"),
            std::string::npos)
      << service->Output();
  EXPECT_TRUE(FilesIn(data + "/tmp").empty());
  // Exactly the one earlier file remains. The unnamed file is gone, and the cut-off upload never
  // got past the temporary folder.
  EXPECT_EQ(FilesIn(data + "/files"), blobs);
  EXPECT_EQ(ModeOf(data + "/files/" + blobs[0]), 0600u);
  Answer list = Wrap(ClientFor(port)->Get(std::string(kApp) + "getAppList?groupName=g"));
  ASSERT_EQ(list.json["data"].size(), 1u);
  EXPECT_EQ(list.json["data"][0]["appName"].asString(), "Kept");
  EXPECT_EQ(
      Wrap(ClientFor(port)->Get(std::string(kApp) + "download?groupName=g&appName=Kept")).body,
      "kept");

  // The folder belongs to this process now: a second one on it refuses to start.
  ChildProcess second;
  // Port 0 takes any free port, so the only thing that can make it fail is the folder already
  // being in use.
  ASSERT_TRUE(second.Start({zelt::test::BinDir() + "/zelt-cloudd", "--insecure-no-auth", "--listen",
                            "127.0.0.1:0", "--data", data}));
  int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(second.WaitForOutput("in use by another zelt-cloudd")) << second.Output();
}

enum class StoreKind { kSqlite, kPostgres };

// The load tests run once on each store. The PostgreSQL server is started only for the PostgreSQL
// run.
class UnderLoad : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    std::vector<std::string> extra;
    if (GetParam() == StoreKind::kPostgres) {
      std::string error;
      ASSERT_TRUE(postgres_.Start(&error)) << error;
      extra = {"--db", postgres_.CreateDatabase()};
    }
    port_ = zelt::test::FreeLoopbackPort();
    ASSERT_TRUE(StartCloudd(&service_, port_, zelt::test::MakeTempDir("cloudd"), extra))
        << service_.Output();
  }

  // Declared before service_, so it is destroyed after it and the database outlives the service.
  PostgresServer postgres_;
  uint16_t port_ = 0;
  ChildProcess service_;
};

// Writers replace one application's file again and again while readers download it: every
// download is a whole version, old or new, never an error.
TEST_P(UnderLoad, DownloadsDuringConcurrentUploadsGetAWholeFile) {
  // 4 writers of 30 uploads each make 120 versions.
  constexpr int kWriters = 4;
  constexpr int kUploads = 30;
  std::vector<std::string> versions;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kUploads; ++i) {
      std::string v = "writer " + std::to_string(w) + " upload " + std::to_string(i) + ":";
      // Each version starts with its writer and index, so all are distinct. The padding length is
      // 500 + (w*977 + i*331) % 4000. For w=1, i=2 that is 977 + 662 = 1639, giving 2139 bytes of
      // 'b'.
      versions.push_back(v + std::string(500 + (w * 977 + i * 331) % 4000, 'a' + w));
    }
  }
  const std::string first = "first version";
  // A download passes only if it equals one of these whole texts byte for byte.
  const std::set<std::string> known = [&] {
    std::set<std::string> s(versions.begin(), versions.end());
    s.insert(first);
    return s;
  }();
  // Returns the HTTP status, or -1 when there was no answer.
  auto upload = [&](httplib::Client& c, const std::string& content) {
    Multipart m = BuildUpload("file", "Hot.rdp", content);
    auto r = c.Post(std::string(kApp) + "upload?groupName=g&appName=Hot", m.body, m.content_type);
    return r ? r->status : -1;
  };
  // The first version is there before the readers start, so every download has a file to return.
  ASSERT_EQ(upload(*ClientFor(port_), first), 200);

  // Readers keep downloading until the last writer finishes.
  std::atomic<int> writers_left{kWriters};
  std::atomic<int> downloads{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // Only the first five failures are kept. The mutex guards the vector across threads.
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(failures_mutex);
    if (failures.size() < 5) failures.push_back(what);
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer has its own client and uploads its own 30 versions in order.
    threads.emplace_back([&, w] {
      auto client = ClientFor(port_);
      for (int i = 0; i < kUploads; ++i) {
        int status = upload(*client, versions[w * kUploads + i]);
        if (status != 200) fail("upload answered " + std::to_string(status));
      }
      --writers_left;
    });
  }
  for (int r = 0; r < 6; ++r) {
    threads.emplace_back([&] {
      auto client = ClientFor(port_);
      while (writers_left > 0) {
        // bytes=0- asks for the whole file as a range, so the answer must be 206.
        auto res = client->Get(std::string(kApp) + "download?groupName=g&appName=Hot",
                               {{"Range", "bytes=0-"}});
        ++downloads;
        if (!res || res->status != 206) {
          fail("download answered " + (res ? std::to_string(res->status) : "nothing"));
        } else if (!known.count(res->body)) {
          fail("download got " + std::to_string(res->body.size()) + " bytes of no version");
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures[0];
  EXPECT_GT(downloads.load(), 0);
  // The last upload is what stays.
  std::string last =
      Wrap(ClientFor(port_)->Get(std::string(kApp) + "download?groupName=g&appName=Hot")).body;
  // Which writer's last upload stays depends on the race between them, but it must be one of their
  // versions and not the first.
  EXPECT_TRUE(known.count(last) && last != first);
}

// The lambda gives each instantiation the name "sqlite" or "postgresql".
INSTANTIATE_TEST_SUITE_P(Stores, UnderLoad,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                           return info.param == StoreKind::kSqlite ? "sqlite" : "postgresql";
                         });

// Two services, each with its own data folder, on one database. What one writes, the other reads
// at once.
TEST(TwoProcesses, OnePostgresDatabaseServesBoth) {
  PostgresServer postgres;
  std::string error;
  ASSERT_TRUE(postgres.Start(&error)) << error;
  const std::string db = postgres.CreateDatabase();
  ChildProcess a, b;
  uint16_t port_a = zelt::test::FreeLoopbackPort();
  ASSERT_TRUE(StartCloudd(&a, port_a, zelt::test::MakeTempDir("cloudd"), {"--db", db}))
      << a.Output();
  uint16_t port_b = zelt::test::FreeLoopbackPort();
  ASSERT_TRUE(StartCloudd(&b, port_b, zelt::test::MakeTempDir("cloudd"), {"--db", db}))
      << b.Output();
  auto via_a = ClientFor(port_a);
  auto via_b = ClientFor(port_b);
  const std::string app = kApp;

  Multipart m = BuildUpload("file", "Shared.rdp", "shared rdp");
  Answer up = Wrap(via_a->Post(app + "upload?groupName=g&appName=Shared", m.body, m.content_type));
  ASSERT_EQ(up.status, 200) << up.body;
  ASSERT_EQ(
      Wrap(via_a->Post(app + "bindUser?groupName=g&appName=Shared&userNames=u", "", "")).status,
      200);
  Answer mine = Wrap(via_b->Get(app + "getUserBindAppList?groupName=g&userName=u"));
  ASSERT_EQ(mine.json["data"].size(), 1u);
  EXPECT_EQ(mine.json["data"][0]["id"], up.json["data"]["id"]);
  // B downloads bytes that were uploaded through A, even though their data folders are separate.
  EXPECT_EQ(Wrap(via_b->Get(app + "download?groupName=g&appName=Shared")).body, "shared rdp");

  // A answered the list before; a rename through B is what A answers next.
  EXPECT_EQ(Wrap(via_a->Get(app + "getAppList?groupName=g")).json["data"][0]["customAppName"], "");
  // asString turns the numeric id into its decimal text for the query.
  ASSERT_EQ(Wrap(via_b->Post(app + "updateCustomName?groupName=g&appId=" +
                                 up.json["data"]["id"].asString() + "&customAppName=Renamed",
                             "", ""))
                .status,
            200);
  EXPECT_EQ(Wrap(via_a->Get(app + "getAppList?groupName=g")).json["data"][0]["customAppName"],
            "Renamed");
  ASSERT_EQ(Wrap(via_b->Post(app + "del?groupName=g&appNames=Shared", "", "")).status, 200);
  // After B's delete, A answers 404.
  EXPECT_EQ(Wrap(via_a->Get(app + "download?groupName=g&appName=Shared")).status, 404);
}

}  // namespace
}  // namespace zelt::cloudd
