// The server's cloud calls against scripted servers, which answer what the real service never
// does: the exact multipart request (boundary, head, tail, headers, token), uploads of files
// larger than any buffer, answers without "data", without Content-Length, with status 500, a
// service that closes in the middle of an upload, and the evaluation of the list, bind and
// delete answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "server/publish_api.h"
#include "tests/server_publish/publish_fixture.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_window.h"

namespace zelt::test {
namespace {

// Converts the UTF-8 strings the tests build into the wide strings the publishing API takes,
// through the platform codepage helper.
std::wstring W(const std::string& s) { return zelt::platform::Utf8ToWide(s); }

// Returns the raw bytes of a 200 reply with a JSON content type. Any `extra` header text is
// appended right after the content-type line, so it must end in its own CRLF.
std::string Json200(const std::string& body, const std::string& extra = "") {
  return MakeReply(200, body, "Content-Type: application/json; charset=utf-8\r\n" + extra).bytes;
}

class ScriptedCloudTest : public PublishFixture {
 protected:
  // Proxy variables are cleared after the base setup, so the loopback requests below go straight
  // to the scripted servers.
  void SetUp() override {
    PublishFixture::SetUp();
    ClearProxyEnvironment();
  }

  // A scripted service that answers every request with `reply(request)`.
  void Serve(std::function<std::string(const HttpRequestSeen&)> reply) {
    // Each call replaces the previous server. The lambda holds its own copy of `reply`, but
    // whatever `reply` captures by reference must outlive server_. UploadAnswers resets server_ at
    // the end of each case for this reason.
    server_ = std::make_unique<HttpFixture>([reply](const HttpRequestSeen& r) {
      return HttpReply{reply(r), false};
    });
    // Repointing the cloud host lets calls that build their own URL (UploadRDPConfig, the api_
    // calls) reach this server. UploadPart instead gets a full URL from Url().
    SetVantorConfig(L"Settings", L"AppCloudHost",
                    (L"127.0.0.1:" + std::to_wstring(server_->port())).c_str());
  }

  // Dereferences server_, so Serve must run first.
  std::wstring Url(const std::string& path) {
    return W("http://127.0.0.1:" + std::to_string(server_->port()) + path);
  }

  // The configuration file of `name` with `bytes` and its icon, as publishing leaves them.
  std::wstring Publishable(const std::string& name, const std::string& bytes) {
    WriteFile(DataFile(name + ".rdp"), bytes);
    WriteFile(DataFile(name + ".ico"), "PNGDATA-" + name);
    return W(DataFile(name + ".rdp"));
  }

  // Null until Serve. Resetting it stops the scripted service.
  std::unique_ptr<HttpFixture> server_;
};

// Checks every byte of the multipart request UploadPart sends, for both the file and the icon
// form.
TEST_F(ScriptedCloudTest, MultipartRequestIsExact) {
  Serve([](const HttpRequestSeen&) { return Json200("{\"code\":0}"); });
  SetVantorConfig(L"Settings", L"CloudToken", L"s3cret");
  const std::string content = "line one\nline two\n";
  std::string path = DataFile("My App 记事.rdp");
  WriteFile(path, content);
  // Round 0 passes false as the last argument and round 1 passes true. As the expected head below
  // shows, this switches the form field name from "file" to "icon".
  for (int round = 0; round < 2; ++round) {
    // The file is reopened each round so reading starts again at offset 0. Offset 0 and length
    // content.size() then select the whole file.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::wstring response;
    int r =
        user_->UploadPart(f, L"My App 记事.rdp", L"rdp", Url("/up?x=1").c_str(), 0,
                          static_cast<std::int64_t>(content.size()), response, false, round == 1);
    std::fclose(f);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(response, L"{\"code\":0}");
  }
  // Exactly one request per call, with no retries.
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> cores;
  for (int round = 0; round < 2; ++round) {
    const HttpRequestSeen& req = requests[round];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/up?x=1");
    EXPECT_EQ(req.Header("User-Agent"), "ZELT");
    EXPECT_EQ(req.Header("token"), "\"s3cret\"");
    std::smatch m;
    std::string type = req.Header("Content-Type");
    // The header boundary is 14 dashes, a core, then 14 dashes. The core is four dot-separated
    // numbers, ".1.", this process's id, a number, and a counter. Group 1 holds the whole core,
    // used to rebuild the body; group 3 holds the counter.
    ASSERT_TRUE(std::regex_match(
        type, m,
        std::regex("multipart/form-data; boundary=-{14}((\\d+\\.\\d+\\.\\d+\\.\\d+)\\.1\\." +
                   std::to_string(getpid()) + "\\.\\d+\\.(\\d+))-{14}")))
        << type;
    const std::string core = m[1];
    cores.push_back(m[3]);
    // The body's boundary lines carry 16 dashes, not the header's 14. The file name is sent in the
    // UTF-8 percent-encoded filename* form: spaces become %20 and each CJK character becomes its
    // three UTF-8 bytes. Content-Type is the type argument "rdp" as given.
    const std::string head = "----------------" + core + "--------------\r\n" +
                             "Content-Disposition: form-data; name=\"" +
                             (round == 1 ? "icon" : "file") +
                             "\"; filename*=UTF-8''My%20App%20%E8%AE%B0%E4%BA%8B.rdp\r\n"
                             "Content-Type: rdp\r\n\r\n";
    // The closing line has 16 dashes on both sides of the core, followed by an empty line.
    const std::string tail = "\r\n----------------" + core + "----------------\r\n\r\n";
    EXPECT_EQ(req.body, head + content + tail);
    // The announced length must match the bytes that actually arrived: head plus the file plus
    // tail.
    EXPECT_EQ(req.Header("Content-Length"), std::to_string(req.body.size()));
  }
  // The counter goes up by one per upload.
  EXPECT_EQ(std::stoll(cores[1]), std::stoll(cores[0]) + 1);

  // Without the setting the token is the empty quoted one.
  SetVantorConfig(L"Settings", L"CloudToken", L"");
  // The token setting is read on each call: the cleared value shows up in the very next request.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::wstring response;
  ASSERT_EQ(user_->UploadPart(f, L"a.rdp", L"rdp", Url("/up").c_str(), 0,
                              static_cast<std::int64_t>(content.size()), response, false, false),
            0);
  std::fclose(f);
  EXPECT_EQ(server_->Requests().back().Header("token"), "\"\"");
}

// Checks that a 3 MiB file arrives intact and that unusable URLs and arguments are refused.
TEST_F(ScriptedCloudTest, LargeFileIsStreamedWhole) {
  Serve([](const HttpRequestSeen&) { return Json200("{\"code\":0}"); });
  // The content is a run of comma-separated multiples of 7919, grown until it reaches 3u << 20 =
  // 3145728 bytes. The digits keep changing, so a dropped or repeated chunk would change the bytes
  // compared below.
  std::string content;
  for (int i = 0; content.size() < (3u << 20); ++i)
    content += std::to_string(std::int64_t{i} * 7919) + ",";
  std::string path = DataFile("big.rdp");
  WriteFile(path, content);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::wstring response;
  ASSERT_EQ(user_->UploadPart(f, L"big.rdp", L"rdp", Url("/up").c_str(), 0,
                              static_cast<std::int64_t>(content.size()), response, false, false),
            0);
  std::fclose(f);
  std::string body = server_->Requests().at(0).body;
  // The first blank line in the body ends the part head, so the file content starts 4 bytes after
  // it.
  size_t start = body.find("\r\n\r\n") + 4;
  // Keeps the compare from running past the end of a truncated body.
  ASSERT_GE(body.size(), start + content.size());
  EXPECT_TRUE(body.compare(start, content.size(), content) == 0);

  // URLs that cannot be used.
  f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(
      user_->UploadPart(f, L"big.rdp", L"rdp", L"ftp://127.0.0.1/x", 0, 1, response, false, false),
      1);
  EXPECT_EQ(user_->UploadPart(f, L"big.rdp", L"rdp", L"no url", 0, 1, response, false, false), 1);
  EXPECT_EQ(user_->UploadPart(nullptr, L"big.rdp", L"rdp", Url("/").c_str(), 0, 1, response, false,
                              false),
            -1);
  EXPECT_EQ(
      user_->UploadPart(f, L"big.rdp", L"rdp", Url("/").c_str(), 0, -1, response, false, false),
      -1);
  std::fclose(f);
}

// Checks that a file shorter than the announced length makes the upload fail, even when the
// service answers code 0.
TEST_F(ScriptedCloudTest, FileShorterThanAnnouncedIsAFailedUpload) {
  // A service that answers "code 0" to whatever arrived once the client stops sending.
  LoopbackListener listener([](LoopbackListener& l) {
    // The loop ends once Accept returns a negative value. Each connection is closed right after
    // its reply.
    for (int fd; (fd = l.Accept()) >= 0; close(fd)) {
      std::string data;
      while (l.ReadSome(fd, &data)) {
        size_t end = data.find("\r\n\r\n");
        size_t length = data.find("Content-Length: ");
        // Reading continues until the header block and its Content-Length have both arrived.
        if (end == std::string::npos || length == std::string::npos) continue;
        // 16 is the length of "Content-Length: ". Worked example: the announced length covers head
        // + 5100 + tail, but only head + 5000 + tail can arrive. The received count plus 100
        // therefore reaches the announced length, and the loop stops instead of waiting forever
        // for bytes that never come.
        size_t announced = std::stoul(data.substr(length + 16));
        // The file is 100 bytes short of what the headers announce.
        if (data.size() - end - 4 + 100 >= announced) break;
      }
      // The service claims success, so the -1 expected below can only come from UploadPart
      // noticing the short read on its own side.
      std::string reply = Json200("{\"code\":0}");
      (void)!write(fd, reply.data(), reply.size());
    }
  });
  // 5000 bytes on disk against 5100 announced to UploadPart.
  WriteFile(DataFile("short.rdp"), std::string(5000, 's'));
  std::FILE* f = std::fopen(DataFile("short.rdp").c_str(), "rb");
  std::wstring response;
  EXPECT_EQ(
      user_->UploadPart(f, L"short.rdp", L"rdp",
                        W("http://127.0.0.1:" + std::to_string(listener.port()) + "/up").c_str(), 0,
                        5100, response, false, false),
      -1);
  std::fclose(f);
}

// Maps each kind of service answer to UploadRDPConfig's result, the table row and the icon's file
// name.
TEST_F(ScriptedCloudTest, UploadAnswers) {
  // The id 56 names the renamed icon and becomes appId in the icon upload. The md5 "abc" and size
  // 99 do not match the file actually written, which shows that the row takes its values from this
  // answer.
  const std::string data =
      "{\"code\":0,\"data\":{\"id\":56,\"groupName\":\"g1\",\"appName\":\"Notepad\","
      "\"fileName\":\"Notepad.rdp\",\"fileSuffix\":\"rdp\",\"fileMd5\":\"abc\",\"fileSize\":99}}";
  // `ok` is the expected return of UploadRDPConfig.
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
    bool recorded;  // a row and the icon renamed to 56.ico
  } cases[] = {
      {"code 0 with data", Json200(data), true, true},
      {"code 0 without data", Json200("{\"code\":0,\"msg\":\"ok\"}"), true, false},
      {"code 0 and no Content-Length",
       MakeReply(200, data, "Content-Type: application/json\r\n", false).bytes, true, true},
      {"a refusal", Json200("{\"code\":7,\"data\":null}"), false, false},
      {"no code", Json200("{\"data\":{}}"), false, false},
      {"not JSON", Json200("<html>busy</html>"), false, false},
      {"an empty answer", Json200(""), false, false},
      {"status 500 with code 0", MakeReply(500, data).bytes, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty apps table and no 56.ico, so nothing left from an earlier
    // case can satisfy it.
    user_->DeleteAppsTable();
    std::remove(DataFile("56.ico").c_str());
    // `c` is captured by reference. This is only sound because server_ is reset before the loop
    // moves on.
    Serve([&c](const HttpRequestSeen&) { return c.reply; });
    std::wstring path = Publishable("Notepad", "full address:s:127.0.0.1\n");
    EXPECT_EQ(user_->UploadRDPConfig(path), c.ok);
    ASSERT_TRUE(server_->WaitForRequests(1));
    // The app name in the query is the file's base name, "Notepad".
    EXPECT_EQ(server_->Requests()[0].target,
              "/zelt/rds/app/config/upload?groupName=g1&appName=Notepad");
    std::vector<Row> rows = Rows();
    // A row appears only when code 0 comes with data, whether or not Content-Length was sent. A
    // status of 500 fails even though the body says code 0.
    ASSERT_EQ(rows.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(rows[0].cloud_id, 56);
      EXPECT_EQ(rows[0].file_name, "Notepad.rdp");
      EXPECT_EQ(rows[0].md5, "abc");
      EXPECT_EQ(rows[0].size, 99);
      // The icon is renamed from Notepad.ico to the cloud id's name, with its content kept.
      EXPECT_EQ(ReadFile(DataFile("56.ico")), "PNGDATA-Notepad");
      // The icon goes up on a worker of its own, to uploadIcon with the new id.
      ASSERT_TRUE(server_->WaitForRequests(2));
      HttpRequestSeen icon = server_->Requests()[1];
      EXPECT_EQ(icon.target, "/zelt/rds/app/config/uploadIcon?groupName=g1&appId=56");
      // The icon part is sent under its new name, with the same "rdp" content type as the
      // configuration file.
      EXPECT_NE(icon.body.find("name=\"icon\"; filename*=UTF-8''56.ico\r\nContent-Type: rdp"),
                std::string::npos);
      EXPECT_NE(icon.body.find("PNGDATA-Notepad"), std::string::npos);
    } else {
      // Without a recorded row, the icon keeps its original name.
      EXPECT_TRUE(ReadFile(DataFile("56.ico")).empty());
      EXPECT_EQ(ReadFile(DataFile("Notepad.ico")), "PNGDATA-Notepad");
    }
    server_.reset();
  }
  // Missing and empty files are not sent at all.
  EXPECT_FALSE(user_->UploadRDPConfig(W(DataFile("Missing.rdp"))));
  WriteFile(DataFile("Empty.rdp"), "");
  EXPECT_FALSE(user_->UploadRDPConfig(W(DataFile("Empty.rdp"))));
  // Nobody listening.
  SetVantorConfig(L"Settings", L"AppCloudHost",
                  (L"127.0.0.1:" + std::to_wstring(FreeLoopbackPort())).c_str());
  // server_ is already reset and the host now points at a free port, so the connection itself
  // fails.
  EXPECT_FALSE(user_->UploadRDPConfig(Publishable("Notepad", "x\n")));
  RecordingWindow window;
  // With no listener, an ordinary name gives -2. A name containing '/' gives -1.
  EXPECT_EQ(user_->api_createApp(window.hwnd(), L"C:\\x.exe", L"Notepad"), -2);
  EXPECT_EQ(user_->api_createApp(window.hwnd(), L"C:\\x.exe", L"a/b"), -1);
}

// Checks that a service dropping the connection partway through an 8 MiB upload makes the upload
// fail with no row recorded.
TEST_F(ScriptedCloudTest, ServiceClosingInTheMiddleOfAnUploadIsAFailure) {
  // Atomic because the listener thread writes it while the test thread reads it.
  std::atomic<size_t> received{0};
  LoopbackListener listener([&received](LoopbackListener& l) {
    for (;;) {
      int fd = l.Accept();
      if (fd < 0) return;
      std::string data;
      // Reads until 200000 bytes have arrived or the peer stops sending.
      while (data.size() < 200000 && l.ReadSome(fd, &data)) {
      }
      received = data.size();
      close(fd);  // unread bytes make this a reset
    }
  });
  SetVantorConfig(L"Settings", L"AppCloudHost",
                  (L"127.0.0.1:" + std::to_wstring(listener.port())).c_str());
  // 8u << 20 = 8388608 bytes, far more than the 200000 the listener takes, so the client is still
  // sending when the connection is cut.
  std::string big(8u << 20, 'r');
  RecordingWindow window;
  WriteFile(DataFile("Big.rdp"), big);
  EXPECT_FALSE(user_->UploadRDPConfig(W(DataFile("Big.rdp"))));
  // Shows the upload had already started, so the failure comes from the mid-stream close and not
  // from a refused connection.
  EXPECT_GE(received.load(), 200000u);
  EXPECT_TRUE(Rows().empty());
}

// Covers how the list, bind-user and write calls treat the service's answers and how they build
// their queries.
TEST_F(ScriptedCloudTest, ListAnswersAndQueries) {
  std::string answer;
  // The server returns whatever `answer` holds at request time, so assigning it changes the next
  // reply without restarting the server.
  Serve([&answer](const HttpRequestSeen&) { return answer; });
  // Leaves the single row "Old", so each case can show whether the table was replaced, emptied or
  // left alone.
  auto seed = [this] {
    user_->DeleteAppsTable();
    user_->UpdateAppInfo(L"g1", L"Old", L"", L"Old.rdp", "rdp", "m", 1, 9);
  };
  const std::string two =
      "{\"code\":0,\"data\":[{\"id\":5,\"groupName\":\"g1\",\"appName\":\"记事本\","
      "\"customAppName\":\"Pad\",\"fileName\":\"记事本.rdp\",\"fileSuffix\":\"rdp\","
      "\"fileMd5\":\"m5\",\"fileSize\":50},{\"id\":6,\"groupName\":\"g1\",\"appName\":\"B\","
      "\"customAppName\":\"\",\"fileName\":\"B.rdp\",\"fileSuffix\":\"rdp\",\"fileMd5\":\"m6\","
      "\"fileSize\":60}]}";
  // `code` is the return of api_getAppsByGroup. It is the service's own code when one is parsed,
  // -2 for status 500, -3 for a body that is not JSON, and -4 for JSON without a code.
  struct Case {
    const char* what;
    std::string reply;
    int code;
    std::vector<std::string> apps;  // the table afterwards
  } cases[] = {
      {"a list replaces the table", Json200(two), 0, {"记事本", "B"}},
      {"an empty list empties it", Json200("{\"code\":0,\"data\":[]}"), 0, {}},
      {"code 0 without data leaves it", Json200("{\"code\":0}"), 0, {"Old"}},
      {"a refusal leaves it", Json200("{\"code\":7,\"data\":[]}"), 7, {"Old"}},
      {"status 500 leaves it", MakeReply(500, "{\"code\":0,\"data\":[]}").bytes, -2, {"Old"}},
      {"no JSON leaves it", Json200("oops"), -3, {"Old"}},
      {"no code leaves it", Json200("{\"data\":[]}"), -4, {"Old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    answer = c.reply;
    EXPECT_EQ(user_->api_getAppsByGroup(nullptr, L"g1"), c.code);
    std::vector<std::string> apps;
    // The table keeps the order of the list: 记事本 first, then B.
    for (const Row& r : Rows()) apps.push_back(r.app);
    EXPECT_EQ(apps, c.apps);
  }
  // Reruns the first case to check each stored field of the first row.
  seed();
  answer = Json200(two);
  user_->api_getAppsByGroup(nullptr, L"g1");
  std::vector<Row> rows = Rows();
  EXPECT_EQ(rows[0].cloud_id, 5);
  // The service's customAppName is stored as the row's custom name.
  EXPECT_EQ(rows[0].custom, "Pad");
  EXPECT_EQ(rows[0].file_name, "记事本.rdp");
  EXPECT_EQ(rows[0].md5, "m5");
  EXPECT_EQ(rows[0].size, 50);

  // Bound users: two replace the list, a failure keeps it, an empty array empties it.
  answer = Json200(
      "{\"code\":0,\"data\":[{\"id\":1,\"appId\":5,\"username\":\"张三\",\"authStatus\":1},"
      "{\"id\":2,\"appId\":5,\"username\":\"b\",\"authStatus\":0}]}");
  EXPECT_EQ(user_->api_getAppBindUsers(nullptr, L"记事本"), 0);
  auto users = user_->getAuthUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].username, L"张三");
  EXPECT_EQ(users[0].app_id, 5);
  EXPECT_EQ(users[0].auth_status, 1);
  // A 500 returns -2 and keeps the two users from the previous call.
  answer = MakeReply(500, "").bytes;
  EXPECT_EQ(user_->api_getAppBindUsers(nullptr, L"记事本"), -2);
  EXPECT_EQ(user_->getAuthUsers().size(), 2u);
  answer = Json200("{\"code\":0,\"data\":[]}");
  EXPECT_EQ(user_->api_getAppBindUsers(nullptr, L"记事本"), 0);
  EXPECT_TRUE(user_->getAuthUsers().empty());

  // The queries and headers of the writes.
  answer = Json200("{\"code\":0}");
  SetVantorConfig(L"Settings", L"CloudToken", L"tk");
  // The three writes run in order, so the last three recorded requests are bind, unbind and
  // delete.
  EXPECT_EQ(user_->api_setUserAuth(nullptr, L"My App", {L"a", L"b"}), 0);
  EXPECT_EQ(user_->api_unBindAllUsers(nullptr, L"Tom&Jerry"), 0);
  EXPECT_EQ(user_->api_deleteUsers(nullptr, {L"张三", L"x y"}), 0);
  auto requests = server_->Requests();
  const HttpRequestSeen& bind = requests[requests.size() - 3];
  // Each user becomes its own repeated userNames parameter. Spaces are sent as %20, and "&" as %26
  // so it cannot split the query.
  EXPECT_EQ(bind.target,
            "/zelt/rds/app/config/bindUser?groupName=g1&appName=My%20App&userNames=a&userNames=b");
  // These writes send no body: Content-Length is 0, yet the JSON content type is still sent.
  EXPECT_EQ(bind.Header("Content-Length"), "0");
  EXPECT_EQ(bind.Header("Content-Type"), "application/json; charset=utf-8");
  // The token is sent bare here, unlike the quoted token of the multipart upload.
  EXPECT_EQ(bind.Header("token"), "tk");
  // Bind sends a timestamp header; the rename request below sends none.
  EXPECT_FALSE(bind.Header("timestamp").empty());
  EXPECT_EQ(requests[requests.size() - 2].target,
            "/zelt/rds/app/config/unBindAllUser?groupName=g1&appName=Tom%26Jerry");
  EXPECT_EQ(requests.back().target,
            "/zelt/rds/app/config/delUserByAdmin?groupName=g1&userNames=%E5%BC%A0%E4%B8%89"
            "&userNames=x%20y");
}

// Covers deletion of rows and files, the log lines it writes, and renaming through
// UpdateSoftwareName.
TEST_F(ScriptedCloudTest, DeleteAndRenameAnswers) {
  std::string answer = Json200("{\"code\":0}");
  Serve([&answer](const HttpRequestSeen&) { return answer; });
  user_->UpdateAppInfo(L"g1", L"a", L"", L"a.rdp", "rdp", "m", 1, 1);
  user_->UpdateAppInfo(L"g1", L"b", L"", L"b.rdp", "rdp", "m", 1, 2);
  user_->UpdateAppInfo(L"g1", L"keep", L"", L"keep.rdp", "rdp", "m", 1, 3);
  // The name "../evil" holds a path separator, so its RDP file must not be looked up by that name.
  user_->UpdateAppInfo(L"g1", L"../evil", L"", L"e.rdp", "rdp", "m", 1, 4);
  for (const char* f : {"a.rdp", "b.rdp", "keep.rdp"}) WriteFile(DataFile(f), "x");
  // A file just outside the data folder's names, which must survive the deletion of "../evil".
  WriteFile(appdata_ + "/evil.rdp", "outside");

  // A refusal changes nothing.
  answer = Json200("{\"code\":3}");
  // A refusal returns the service's code 3 and leaves all four rows in place.
  EXPECT_EQ(user_->api_deleteApp(nullptr, {L"a"}), 3);
  EXPECT_EQ(Rows().size(), 4u);
  answer = Json200("{\"code\":0}");
  EXPECT_EQ(user_->api_deleteApp(nullptr, {L"a", L"b", L"../evil"}), 0);
  EXPECT_EQ(server_->Requests().back().target,
            "/zelt/rds/app/config/del?groupName=g1&appNames=a&appNames=b&appNames=../evil");
  std::vector<Row> rows = Rows();
  // The "../evil" row is removed even though its file is kept, leaving only "keep".
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].app, "keep");
  // ReadFile gives an empty string for the deleted files.
  EXPECT_TRUE(ReadFile(DataFile("a.rdp")).empty());
  EXPECT_TRUE(ReadFile(DataFile("b.rdp")).empty());
  EXPECT_EQ(ReadFile(DataFile("keep.rdp")), "x");
  EXPECT_EQ(ReadFile(appdata_ + "/evil.rdp"), "outside");
  // The log file is found by the current time, the same way the code under test names it.
  std::string log =
      ReadFile(zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_NE(log.find("RDP file of \"../evil\" kept, the name holds a path separator"),
            std::string::npos);
  EXPECT_NE(log.find(": 删除应用成功 "), std::string::npos);
  // Rows already gone: the cloud's code all the same, and the failure in the log.
  EXPECT_EQ(user_->api_deleteApp(nullptr, {L"a"}), 0);
  log = ReadFile(zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_NE(log.find(": 删除应用失败 "), std::string::npos);

  // Renaming: the name the service answers is stored and shown, then the result follows.
  answer = Json200("{\"code\":0,\"data\":{\"customAppName\":\"新 名\"}}");
  RecordingWindow window({WM_APP_NAME_UPDATED});
  user_->UpdateSoftwareName(window.hwnd(), L"新 名", 3);
  // The messages arrive asynchronously, so the test waits for both. The first carries the new name
  // as text; the second carries the result, 0 here.
  ASSERT_TRUE(WaitUntil([&] { return window.Count(WM_APP_NAME_UPDATED) == 2; }));
  auto records = window.Records();
  EXPECT_EQ(records[0].wparam, 0u);
  EXPECT_EQ(records[0].text, L"新 名");
  EXPECT_EQ(records[1].wparam, 0u);
  EXPECT_EQ(records[1].lparam, 0);
  // Rows()[0] is "keep", the only row left after the deletes.
  EXPECT_EQ(Rows()[0].custom, "新 名");
  HttpRequestSeen rename = server_->Requests().back();
  EXPECT_EQ(rename.target,
            "/zelt/rds/app/config/updateCustomName?groupName=g1&appId=3&customAppName="
            "%E6%96%B0%20%E5%90%8D");
  // The rename request carries no timestamp header.
  EXPECT_TRUE(rename.Header("timestamp").empty());
  // Code 0 without data: one message only, with the code.
  answer = Json200("{\"code\":0}");
  RecordingWindow second({WM_APP_NAME_UPDATED});
  user_->UpdateSoftwareName(second.hwnd(), L"x", 3);
  // With code 0 and no data, the name message is skipped and only the result message is sent.
  ASSERT_TRUE(second.WaitFor(WM_APP_NAME_UPDATED));
  EXPECT_EQ(second.Count(WM_APP_NAME_UPDATED), 1u);
  // The stored name stays as the previous rename left it.
  EXPECT_EQ(Rows()[0].custom, "新 名");
}

}  // namespace
}  // namespace zelt::test
