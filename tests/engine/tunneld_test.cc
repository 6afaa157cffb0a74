// zelt-tunneld as a process: its account command line, its handling of bad frames, its
// shutdown; and the engine's handling of a service that speaks nonsense.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/protocol/frame.h"
#include "tests/engine/frame_bytes.h"
#include "tests/support/tunnel_fixture.h"

namespace zelt::test {
namespace {

using engine::Encode;
using engine::Field;
using engine::Message;
using engine::MsgType;

TEST_F(TunnelTest, AccountStoreKeepsNoPasswordAndAccountsCanBeRemoved) {
  AddAccount("team", "dora", "Sup3r-secret");
  std::string store = ReadFile(data_ + "/accounts");
  EXPECT_EQ(store.find("Sup3r-secret"), std::string::npos);
  EXPECT_EQ(store.find("537570332d736563726574"), std::string::npos);  // nor its hex
  struct stat st;
  ASSERT_EQ(stat((data_ + "/accounts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ChildProcess list;
  ASSERT_TRUE(
      list.Start({Bin("zelt-tunneld"), "account", "list", "--data", data_, "--group", "team"}));
  ASSERT_EQ(list.Wait(), 0);
  // The exit can be seen before the last output is collected.
  EXPECT_TRUE(list.WaitForOutput("team\tdora\tuser\n")) << list.Output();
  EXPECT_EQ(list.Output(), "team\tdora\tuser\n");

  StartService();
  auto node = StartNode(Config("_DEV_dora@team", "Sup3r-secret"));
  node->Stop();
  ChildProcess remove;
  ASSERT_TRUE(remove.Start({Bin("zelt-tunneld"), "account", "remove", "--data", data_, "--group",
                            "team", "--user", "dora"}));
  ASSERT_EQ(remove.Wait(), 0) << remove.Output();
  // The running service sees the change without a restart (the removed account is refused
  // like a wrong password).
  auto again = StartNode(Config("_DEV_dora@team", "Sup3r-secret"), {}, false);
  EXPECT_TRUE(again->WaitForOutput("event 2 " + LoginEvent(PG_TUNNEL_LOGIN_PASSWORD)))
      << again->Output();
  EXPECT_TRUE(service_->WaitForOutput("login failed _DEV_dora@team from 127.0.0.1:"));
  EXPECT_NE(service_->Output().find("unknown user (20)"), std::string::npos) << service_->Output();
}

TEST_F(TunnelTest, AccountAddRefusesBadNamesAndEmptyPasswords) {
  struct Case {
    const char* group;
    const char* user;
    const char* pass;
  };
  for (const Case& c : {Case{"a@b", "u", "pw"}, Case{"g", "", "pw"}, Case{"g", "u", ""}}) {
    ChildProcess add;
    ASSERT_TRUE(add.Start({Bin("zelt-tunneld"), "account", "add", "--data", data_, "--group",
                           c.group, "--user", c.user},
                          {}, std::string(c.pass) + "\n"));
    EXPECT_NE(add.Wait(), 0) << c.group << "/" << c.user;
  }
}

TEST_F(TunnelTest, ListenOnPortZeroPrintsTheBoundPortAndRefusesAnAddressWithoutPort) {
  ChildProcess service;
  ASSERT_TRUE(service.Start({Bin("zelt-tunneld"), "--listen", "127.0.0.1:0", "--data", data_}));
  ASSERT_TRUE(service.WaitForOutput("listening on 127.0.0.1:")) << service.Output();
  uint16_t port = ListeningPort(service.Output());
  ASSERT_NE(port, 0) << service.Output();
  int fd = ConnectLoopback(port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  service.Stop();

  for (const char* address : {"127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x1", ":0", "[::1]:"}) {
    ChildProcess bad;
    ASSERT_TRUE(bad.Start({Bin("zelt-tunneld"), "--listen", address, "--data", data_}));
    EXPECT_EQ(WEXITSTATUS(bad.Wait()), 1) << address;
    EXPECT_TRUE(bad.WaitForOutput("bad listen address")) << address << ": " << bad.Output();
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs zelt-tunneld with `args` (and `input` on standard input); its exit code and output.
std::pair<int, std::string> RunTunneld(const std::vector<std::string>& args,
                                       const std::string& input = "") {
  ChildProcess c;
  std::vector<std::string> argv = {BinDir() + "/zelt-tunneld"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!c.Start(argv, {}, input)) return {-1, ""};
  int status = c.Wait();
  c.WaitForOutput("\n", std::chrono::milliseconds(500));  // the exit can beat the last output
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.Output()};
}

TEST_F(TunnelTest, AccountCommandsRefuseWithTheirReason) {
  std::string missing = data_ + "/no-such-folder";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"short_password",
       {"account", "add", "--data", data_, "--group", "g", "--user", "new"},
       "12345\n",
       1,
       "use at least 6 characters"},
      {"short_password_in_characters",
       {"account", "add", "--data", data_, "--group", "g", "--user", "new"},
       "\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86\xe7\xa0\x81\n",  // 4 characters, 12 bytes
       1,
       "use at least 6 characters"},
      {"unknown_role",
       {"account", "add", "--data", data_, "--group", "g", "--user", "new", "--role", "root"},
       "long-enough\n",
       1,
       "unknown role"},
      {"list_without_folder", {"account", "list", "--data", missing}, "", 1, "no data folder"},
      {"remove_without_folder",
       {"account", "remove", "--data", missing, "--group", "g", "--user", "a"},
       "",
       1,
       "no data folder"},
      {"role_of_no_account",
       {"account", "role", "g", "nobody", "server", "--data", data_},
       "",
       1,
       "no such account"},
      {"role_unknown",
       {"account", "role", "g", "a", "admin", "--data", data_},
       "",
       1,
       "unknown role"},
      {"role_missing_argument", {"account", "role", "g", "a", "--data", data_}, "", 2, "usage:"},
      {"unknown_verb", {"account", "rename", "--data", data_}, "", 2, "usage:"},
      {"unknown_option",
       {"--listen", "127.0.0.1:0", "--data", data_, "--bogus"},
       "",
       2,
       "unknown argument --bogus"},
  };
  for (const auto& c : cases) {
    auto [code, out] = RunTunneld(c.args, c.input);
    EXPECT_EQ(code, c.code) << c.name << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  auto [code, out] = RunTunneld({"account", "list", "--data", data_, "--group", "g"});
  EXPECT_EQ(out, "g\ta\tuser\ng\tb\tuser\n");  // nothing was added or changed
}

TEST_F(TunnelTest, RolesAreSetListedAndKeptForOlderLines) {
  AddAccount("g", "host", "pass-host-1", "server");
  EXPECT_EQ(RunTunneld({"account", "list", "--data", data_, "--group", "g"}).second,
            "g\ta\tuser\ng\tb\tuser\ng\thost\tserver\n");
  EXPECT_EQ(RunTunneld({"account", "role", "g", "a", "server", "--data", data_}).first, 0);
  EXPECT_EQ(RunTunneld({"account", "role", "g", "host", "user", "--data", data_}).first, 0);
  EXPECT_EQ(RunTunneld({"account", "list", "--data", data_, "--group", "g"}).second,
            "g\ta\tserver\ng\tb\tuser\ng\thost\tuser\n");
  // A plain user keeps the six-field line of older versions; the role goes only where needed.
  for (const std::string& line : Lines(ReadFile(data_ + "/accounts"))) {
    size_t tabs = std::count(line.begin(), line.end(), '\t');
    EXPECT_EQ(tabs, line.rfind("g\ta\t", 0) == 0 ? 6u : 5u) << line;
  }
  // A role change keeps the password.
  StartService();
  StartNode(Config("_DEV_a@g", "pass-a-123"));
}

TEST_F(TunnelTest, AnUnreadableAccountLineIsReportedAndSurvivesEveryWrite) {
  const std::string damaged = "g\tbroken\tnot-hex\t1\t00\t00";
  {
    std::ofstream out(data_ + "/accounts", std::ios::app);
    out << damaged << "\n";
  }
  std::string before = ReadFile(data_ + "/accounts");
  auto [code, out] = RunTunneld({"account", "list", "--data", data_});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("warning: line 4 of " + data_ + "/accounts cannot be read"), std::string::npos)
      << out;
  AddAccount("g", "d", "pass-d-123");
  // The version before the write is kept whole beside the new one.
  EXPECT_EQ(ReadFile(data_ + "/accounts.bak"), before);
  ASSERT_EQ(RunTunneld({"account", "remove", "--data", data_, "--group", "g", "--user", "b"}).first,
            0);
  ASSERT_EQ(RunTunneld({"account", "role", "g", "d", "server", "--data", data_}).first, 0);
  std::string after = ReadFile(data_ + "/accounts");
  EXPECT_NE(after.find(damaged + "\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("\tb\t"), std::string::npos) << after;
  EXPECT_NE(after.find("g\td\t"), std::string::npos) << after;
  for (const char* file : {"/accounts", "/accounts.bak"}) {
    struct stat st;
    ASSERT_EQ(stat((data_ + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_FALSE(std::filesystem::exists(data_ + "/accounts.tmp"));
  // The service reads around it.
  StartService();
  StartNode(Config("_DEV_d@g", "pass-d-123"));
}

TEST_F(TunnelTest, ASecondServiceOnTheSameFolderRefusesAndNamesTheFirst) {
  StartService();
  auto [code, out] = RunTunneld({"--listen", "127.0.0.1:0", "--data", data_});
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("in use by process " + std::to_string(service_->pid())), std::string::npos)
      << out;
  EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
  EXPECT_TRUE(service_->Running());
  // Account commands still work beside the running service.
  AddAccount("g", "e", "pass-e-123");
  // Once the first has gone, the folder is free again.
  service_->Stop();
  StartService();
}

TEST_F(TunnelTest, UsageNamesEveryOption) {
  auto [code, out] = RunTunneld({"--help"});
  EXPECT_EQ(code, 0);
  for (const char* option : {"--listen",
                             "--data",
                             "--verbose",
                             "--handshake-ms",
                             "--max-pending ",
                             "--max-pending-per-address",
                             "--max-opens-per-group",
                             "--max-opens-per-node",
                             "--login-free-failures",
                             "--login-backoff-ms",
                             "--presence-ms",
                             "--failure-log-ms",
                             "--group",
                             "--user",
                             "--role",
                             "account add",
                             "account remove",
                             "account list",
                             "account role",
                             "--version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

struct BadInput {
  const char* name;
  std::string bytes;
  bool half_close;  // end the connection inside the frame
  const char* logged;
};
std::ostream& operator<<(std::ostream& o, const BadInput& c) { return o << c.name; }

class TunneldBadFrames : public TunnelTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(TunneldBadFrames, CloseTheConnectionWithALogLine) {
  StartService();
  int fd = ConnectLoopback(service_port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, GetParam().bytes.data(), GetParam().bytes.size()));
  if (GetParam().half_close) shutdown(fd, SHUT_WR);
  ReadToEnd(fd);  // returns once the service closes
  close(fd);
  EXPECT_TRUE(service_->WaitForOutput(GetParam().logged)) << service_->Output();
  // Still serving.
  auto node = StartNode(Config("_DEV_b@g", "pass-b-123"));
  EXPECT_TRUE(service_->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunneldBadFrames,
    ::testing::Values(BadInput{"too_long", RawFrameHeader(1, 1 << 30), false, "frame too long"},
                      BadInput{"unknown_type", RawFrameHeader(200, 0), false, "unknown frame type"},
                      BadInput{"truncated", RawFrameHeader(1, 100) + "abc", true, "truncated"},
                      BadInput{"before_login",
                               Encode(Message(MsgType::kOpenRequest).Set(Field::kPeer, "_DEV_b@g")),
                               false, "frame before login"},
                      BadInput{"malformed_fields",
                               RawFrameHeader(1, 3) + std::string("\x01\xff\xff", 3), false,
                               "malformed frame"},
                      BadInput{"unknown_ticket",
                               Encode(Message(MsgType::kAttach).Set(Field::kTicket, "x")), false,
                               "unknown stream ticket"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelTest, ServiceLogsLoginLogoutStreamAndStopsOnSigterm) {
  StartService();
  EchoServer echo;
  auto far = StartNode(Config("_DEV_b@g", "pass-b-123"));
  uint16_t port = FreeLoopbackPort();
  auto near = StartNode(Config("_DEV_a@g", "pass-a-123", "(Direct){0}\n", true),
                        {"--forward", "_DEV_b@g", Loopback(echo.port()), Loopback(port)});
  ASSERT_TRUE(near->WaitForOutput("peer _DEV_b@g type 16"));
  std::string data = "hello";
  size_t received = 0;
  EXPECT_EQ(EchoDigest(port, data, &received), Sha256(data));
  near->Stop();
  EXPECT_TRUE(service_->WaitForOutput("logout _DEV_a@g"));
  int status = service_->Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(service_->WaitForOutput("shutting down"));
  std::string log = service_->Output();
  EXPECT_NE(log.find("login _DEV_b@g from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("stream "), std::string::npos) << log;
  EXPECT_TRUE(far->WaitForOutput("event 2 " + LoginEvent(PG_TUNNEL_LOGIN_NETWORK)));
}

// A fake service that answers the engine's login with bad bytes.
class FakeService {
 public:
  FakeService() {
    fd_ = ListenLoopback(&port_, 8);
    timeval tv{15, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~FakeService() { close(fd_); }
  uint16_t port() const { return port_; }
  // Accepts one connection, reads the login request, answers `reply`, and returns whether the
  // engine then closed the connection.
  bool AnswerAndExpectClose(const std::string& reply) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    timeval tv{15, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    bool ok = recv(c, buf, sizeof buf, 0) > 0 && SendAll(c, reply.data(), reply.size());
    while (ok) {
      ssize_t r = recv(c, buf, sizeof buf, 0);
      if (r == 0) break;
      if (r < 0) ok = false;  // time-out: the engine kept the connection
    }
    close(c);
    return ok;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

class EngineBadFrames : public TunnelTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(EngineBadFrames, DropTheServiceConnectionAndRetry) {
  FakeService fake;
  service_port_ = fake.port();
  size_t from = EventLog::Get().Size();
  ASSERT_EQ(StartLocal(Config("_DEV_a@g", "pass-a-123")), 0);
  EXPECT_TRUE(fake.AnswerAndExpectClose(GetParam().bytes));
  EXPECT_TRUE(EventLog::Get().WaitFor(
      PG_TUNNEL_EVENT_LOGIN_STATUS,
      LoginEvent(GetParam().logged[0] == 'o' ? PG_TUNNEL_LOGIN_OTHER : PG_TUNNEL_LOGIN_NETWORK),
      from));
  // It comes back for another try.
  EXPECT_TRUE(fake.AnswerAndExpectClose(RawFrameHeader(99, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineBadFrames,
    ::testing::Values(BadInput{"too_long", RawFrameHeader(2, 1 << 30), false, "n"},
                      BadInput{"unknown_type", RawFrameHeader(250, 0), false, "n"},
                      BadInput{"not_yet_logged_in",
                               Encode(Message(MsgType::kIncoming).Set(Field::kTicket, "t")), false,
                               "n"},
                      BadInput{"forged_success",
                               Encode(Message(MsgType::kLoginResult).SetU64(Field::kErrcode, 0)),
                               false, "o"},
                      BadInput{"weak_challenge",
                               Encode(Message(MsgType::kLoginChallenge)
                                          .Set(Field::kNonce, "x")
                                          .Set(Field::kSalt, "00")
                                          .SetU64(Field::kIterations, 1)),
                               false, "o"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelt::test
