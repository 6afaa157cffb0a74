// Access tokens end to end: a real zelt-tunneld signs one for every login, the engine of this
// process and far zelt-node processes receive, report and renew it, and the tunnel service's
// public key verifies what they hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "services/token/access_token.h"
#include "tests/engine/proto_client.h"
#include "tests/support/tunnel_fixture.h"

namespace zelt::test {
namespace {

constexpr const char kTokenPrefix[] = "{\"token\":\"";

class AccessToken : public TunnelTest {
 protected:
  // The service with tokens that live 3 s, so a renewal comes about 2 s after each login.
  void StartShortLived() { StartService({"--token-lifetime-s", "3"}); }

  std::unique_ptr<token::VerifyKey> PublicKey() {
    std::string error;
    auto key = token::VerifyKey::Load(data_ + "/token.pub", &error);
    EXPECT_TRUE(key) << error;
    return key;
  }

  static std::string HeldToken() {
    char buf[PG_TUNNEL_TOKEN_SIZE] = {};
    int n = pgTunnelTokenGet(buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  // The token inside an event text.
  static std::string TokenOf(const std::string& event) {
    size_t start = sizeof kTokenPrefix - 1;
    size_t end = event.find('"', start);
    return event.rfind(kTokenPrefix, 0) == 0 && end != std::string::npos
               ? event.substr(start, end - start)
               : std::string();
  }

  static int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }
};

TEST_F(AccessToken, ArrivesAfterLoginVerifiesWithThePublicKeyAndIsRenewed) {
  StartShortLived();
  struct stat st;
  ASSERT_EQ(stat((data_ + "/token.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((data_ + "/token.pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto key = PublicKey();
  ASSERT_TRUE(key);

  size_t from = EventLog::Get().Size();
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123"));
  std::string event = EventLog::Get().WaitForPrefix(PG_TUNNEL_EVENT_ACCESS_TOKEN, "{", from);
  std::string first = TokenOf(event);
  ASSERT_FALSE(first.empty()) << event;
  EXPECT_NE(event.find("\"role\":\"user\""), std::string::npos) << event;
  EXPECT_EQ(HeldToken(), first);
  auto claims = key->Verify(first, Now());
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->group, "g");
  EXPECT_EQ(claims->user, "a");
  EXPECT_EQ(claims->role, "user");
  EXPECT_LE(claims->expires_at - claims->issued_at, 3);
  EXPECT_NE(event.find("\"expires\":" + std::to_string(claims->expires_at)), std::string::npos);

  // Bad buffers are refused without writing past them.
  char small[8] = {};
  EXPECT_EQ(pgTunnelTokenGet(small, sizeof small), PG_TUNNEL_ERR_LIMIT);
  EXPECT_EQ(pgTunnelTokenGet(nullptr, PG_TUNNEL_TOKEN_SIZE), PG_TUNNEL_ERR_PARAM);

  // The account becomes a server account: the renewal says so.
  ChildProcess role;
  ASSERT_TRUE(
      role.Start({Bin("zelt-tunneld"), "account", "role", "g", "a", "server", "--data", data_}));
  ASSERT_EQ(role.Wait(), 0) << role.Output();
  from = EventLog::Get().Size();
  event = EventLog::Get().WaitForPrefix(PG_TUNNEL_EVENT_ACCESS_TOKEN, "{", from);
  std::string second = TokenOf(event);
  ASSERT_FALSE(second.empty()) << event;
  EXPECT_NE(second, first);
  EXPECT_EQ(HeldToken(), second);
  claims = key->Verify(second, Now());
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->role, "server");
  EXPECT_EQ(claims->user, "a");
  // Renewed again and again while the login lasts.
  from = EventLog::Get().Size();
  EXPECT_FALSE(
      TokenOf(EventLog::Get().WaitForPrefix(PG_TUNNEL_EVENT_ACCESS_TOKEN, "{", from)).empty());
}

TEST_F(AccessToken, FarNodesGetTheirOwnWithTheirRole) {
  AddAccount("g", "srv", "pass-srv-123", "server");
  StartService();
  auto server = StartNode(Config("_DEV_srv@g", "pass-srv-123"), {"--show-token"});
  auto user = StartNode(Config("_DEV_b@g", "pass-b-123"), {"--show-token"});
  // Without the option the token stays out of the output.
  auto quiet = StartNode(Config("_DEV_a@g", "pass-a-123"));
  ASSERT_TRUE(quiet->WaitForOutput("event 30 {\"token\":\"(hidden, ")) << quiet->Output();
  EXPECT_NE(quiet->Output().find("\"role\":\"user\""), std::string::npos) << quiet->Output();
  auto key = PublicKey();
  ASSERT_TRUE(key);
  struct Case {
    ChildProcess* node;
    const char* user;
    const char* role;
  };
  for (const Case& c : {Case{server.get(), "srv", "server"}, Case{user.get(), "b", "user"}}) {
    ASSERT_TRUE(c.node->WaitForOutput("event 30 {\"token\":\"")) << c.node->Output();
    std::string out = c.node->Output();
    std::string event = out.substr(out.find("event 30 ") + 9);
    event = event.substr(0, event.find('\n'));
    auto claims = key->Verify(TokenOf(event), Now());
    ASSERT_TRUE(claims) << event;
    EXPECT_EQ(claims->user, c.user);
    EXPECT_EQ(claims->group, "g");
    EXPECT_EQ(claims->role, c.role);
  }
}

TEST_F(AccessToken, ARemovedAccountGetsNoRenewal) {
  StartShortLived();
  size_t from = EventLog::Get().Size();
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123"));
  ASSERT_FALSE(
      TokenOf(EventLog::Get().WaitForPrefix(PG_TUNNEL_EVENT_ACCESS_TOKEN, "{", from)).empty());
  ChildProcess remove;
  ASSERT_TRUE(remove.Start(
      {Bin("zelt-tunneld"), "account", "remove", "--data", data_, "--group", "g", "--user", "a"}));
  ASSERT_EQ(remove.Wait(), 0) << remove.Output();
  EXPECT_TRUE(EventLog::Get().WaitFor(PG_TUNNEL_EVENT_ACCESS_TOKEN,
                                      "{\"errcode\":" + std::to_string(PG_TUNNEL_ERR_NO_USER) + "}",
                                      from));
  EXPECT_EQ(HeldToken(), "");
  char buf[PG_TUNNEL_TOKEN_SIZE];
  EXPECT_EQ(pgTunnelTokenGet(buf, sizeof buf), PG_TUNNEL_ERR_NO_DATA);
  EXPECT_TRUE(service_->WaitForOutput("access token renewal refused for _DEV_a@g"))
      << service_->Output();
  // A node that stays on is asked nothing more and gets nothing more.
  size_t after = EventLog::Get().Size();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(EventLog::Get().WaitForPrefix(PG_TUNNEL_EVENT_ACCESS_TOKEN, kTokenPrefix, after,
                                          std::chrono::milliseconds(10)),
            "");
}

TEST_F(AccessToken, RenewalsAskedForTooSoonAreNotSigned) {
  StartService();  // tokens live 15 minutes: a renewal is due after 5 at the earliest
  ProtoClient node(service_port_);
  ASSERT_EQ(node.Login("_DEV_a@g", "pass-a-123"), 0);
  engine::Message m;
  ASSERT_TRUE(node.RecvType(engine::MsgType::kAccessToken, &m));
  EXPECT_FALSE(m.Str(engine::Field::kAccess).empty());
  EXPECT_EQ(m.Str(engine::Field::kRole), "user");
  EXPECT_EQ(m.U64Or(engine::Field::kLifetime, 0), 900u);
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(node.Send(engine::Message(engine::MsgType::kTokenRenew)));
  ASSERT_TRUE(node.Send(engine::Message(engine::MsgType::kPing)));
  // The ping is answered after every renewal request was read: none of them got a token.
  while (node.Recv(&m, std::chrono::seconds(5)) && m.type != engine::MsgType::kPong) {
    EXPECT_NE(m.type, engine::MsgType::kAccessToken);
  }
  EXPECT_EQ(m.type, engine::MsgType::kPong);
}

TEST_F(AccessToken, NoneBeforeTheEngineRunsOrAfterALogout) {
  char buf[PG_TUNNEL_TOKEN_SIZE];
  EXPECT_EQ(pgTunnelTokenGet(buf, sizeof buf), PG_TUNNEL_ERR_STATUS);
  StartService();
  size_t from = EventLog::Get().Size();
  StartLocalLoggedIn(Config("_DEV_a@g", "pass-a-123"));
  ASSERT_FALSE(
      TokenOf(EventLog::Get().WaitForPrefix(PG_TUNNEL_EVENT_ACCESS_TOKEN, "{", from)).empty());
  ASSERT_EQ(pgTunnelControl(PG_TUNNEL_CTRL_LOGOUT, ""), 0);
  EXPECT_TRUE(EventLog::Get().WaitFor(
      PG_TUNNEL_EVENT_ACCESS_TOKEN,
      "{\"errcode\":" + std::to_string(PG_TUNNEL_ERR_NOT_LOGGED_IN) + "}", from));
  EXPECT_EQ(pgTunnelTokenGet(buf, sizeof buf), PG_TUNNEL_ERR_NO_DATA);
}

}  // namespace
}  // namespace zelt::test
