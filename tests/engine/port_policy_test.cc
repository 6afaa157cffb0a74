// Who may reach which port of a serving node: the engine of this process serves two echo
// servers under a port policy, and far zelt-node processes of the same group, with user and
// server accounts, try both.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/tunnel_fixture.h"

namespace zelt::test {
namespace {

const std::string kServing = "_DEV_a@g";

class PortPolicyTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    AddAccount("g", "srv", "pass-srv-123", "server");
    StartService();
    // This process serves; the policy is process-wide, so each test starts from none.
    ASSERT_EQ(pgTunnelPortPolicySet(nullptr), 0);
    StartLocalLoggedIn(Config(kServing, "pass-a-123"));
  }
  void TearDown() override {
    pgTunnelPortPolicySet(nullptr);
    TunnelTest::TearDown();
  }

  // A far node forwarding a local port of its own to each echo server here; the local ports,
  // in the order of `echoes`.
  std::vector<uint16_t> StartFar(const std::string& id, const std::string& pass,
                                 const std::vector<const EchoServer*>& echoes,
                                 std::unique_ptr<ChildProcess>* node) {
    std::vector<std::string> extra;
    for (const auto* e : echoes) {
      for (const std::string& a :
           {std::string("--forward"), kServing, Loopback(e->port()), std::string("127.0.0.1:0")}) {
        extra.push_back(a);
      }
    }
    *node = StartNode(Config(id, pass), extra);
    EXPECT_TRUE((*node)->WaitForOutput("peer " + kServing + " type 1")) << (*node)->Output();
    std::vector<uint16_t> ports;
    std::string out = (*node)->Output();
    for (const auto* e : echoes) {
      std::smatch m;
      std::regex line("forward 127\\.0\\.0\\.1:0 -> " + kServing + " " + Loopback(e->port()) +
                      ": 0 127\\.0\\.0\\.1:(\\d+)");
      EXPECT_TRUE(std::regex_search(out, m, line)) << out;
      ports.push_back(m.empty() ? 0 : static_cast<uint16_t>(std::stoi(m[1])));
    }
    return ports;
  }

  // True when a round trip through the local port reached the echo server.
  static bool Reaches(uint16_t port) {
    size_t received = 0;
    return EchoDigest(port, "hello", &received) == Sha256("hello") && received == 5;
  }
};

TEST_F(PortPolicyTest, StreamsOpenOnlyForThePeersAndRolesAPortNames) {
  EchoServer desktop, ssh;  // stand-ins for 3389 and 22
  ASSERT_EQ(
      pgTunnelPortPolicySet(("# unused\n" + std::to_string(desktop.port()) + " peer:_DEV_b@g\n" +
                             std::to_string(ssh.port()) + " role:server\n")
                                .c_str()),
      PG_TUNNEL_ERR_PARAM);  // a comment is not a rule: refused whole
  ASSERT_EQ(pgTunnelPortPolicySet((std::to_string(desktop.port()) + " peer:_DEV_b@g\n" +
                                   std::to_string(ssh.port()) + " role:server\n")
                                      .c_str()),
            0);
  std::unique_ptr<ChildProcess> user_node, server_node;
  auto user = StartFar("_DEV_b@g", "pass-b-123", {&desktop, &ssh}, &user_node);
  auto server = StartFar("_DEV_srv@g", "pass-srv-123", {&desktop, &ssh}, &server_node);
  struct Case {
    const char* name;
    uint16_t port;
    bool reaches;
  };
  const Case cases[] = {
      {"named_user_to_desktop", user[0], true},
      {"user_to_ssh_for_servers_only", user[1], false},
      {"unnamed_server_to_desktop", server[0], false},
      {"server_role_to_ssh", server[1], true},
  };
  for (const auto& c : cases) EXPECT_EQ(Reaches(c.port), c.reaches) << c.name;
  EXPECT_EQ(desktop.accepted(), 1);
  EXPECT_EQ(ssh.accepted(), 1);

  // A malformed policy changes nothing.
  EXPECT_EQ(pgTunnelPortPolicySet("22 everyone\n"), PG_TUNNEL_ERR_PARAM);
  EXPECT_FALSE(Reaches(user[1]));
  // An empty one lets no one in; none at all lets the group in again.
  ASSERT_EQ(pgTunnelPortPolicySet(""), 0);
  EXPECT_FALSE(Reaches(user[0]));
  ASSERT_EQ(pgTunnelPortPolicySet(nullptr), 0);
  EXPECT_TRUE(Reaches(server[0]));
  EXPECT_TRUE(Reaches(user[1]));
}

TEST_F(PortPolicyTest, AnyoneRuleOpensAPortToTheWholeGroupOnly) {
  EchoServer desktop, other;
  ASSERT_EQ(pgTunnelPortPolicySet((std::to_string(desktop.port()) + " *").c_str()), 0);
  std::unique_ptr<ChildProcess> node;
  auto ports = StartFar("_DEV_b@g", "pass-b-123", {&desktop, &other}, &node);
  EXPECT_TRUE(Reaches(ports[0]));
  EXPECT_FALSE(Reaches(ports[1]));
  // Another group's node does not even reach this node.
  std::unique_ptr<ChildProcess> stranger =
      StartNode(Config("_DEV_c@g2", "pass-c-123"),
                {"--forward", kServing, Loopback(desktop.port()), "127.0.0.1:0"});
  EXPECT_TRUE(stranger->WaitForOutput("peer " + kServing + " type 65535")) << stranger->Output();
  EXPECT_EQ(desktop.accepted(), 1);
}

TEST_F(PortPolicyTest, ZeltNodeServesUnderThePolicyOfItsFile) {
  pgTunnelStop();  // this test's serving node is a zelt-node process
  EchoServer desktop, ssh;
  std::string dir = MakeTempDir("policy");
  WriteFile(dir + "/good", std::to_string(desktop.port()) + " peer:_DEV_a@g\n");
  WriteFile(dir + "/bad", "22 everyone\n");
  WriteFile(dir + "/none.cfg", Config("_DEV_b@g", "pass-b-123"));
  ChildProcess bad;
  ASSERT_TRUE(
      bad.Start({Bin("zelt-node"), "--config", dir + "/none.cfg", "--port-policy", dir + "/bad"}));
  EXPECT_NE(bad.Wait(), 0);
  EXPECT_TRUE(bad.WaitForOutput("bad port policy")) << bad.Output();

  auto far = StartNode(Config("_DEV_b@g", "pass-b-123"), {"--port-policy", dir + "/good"});
  StartLocalLoggedIn(Config(kServing, "pass-a-123", "", true));
  ASSERT_TRUE(WaitForType("_DEV_b@g", PG_TUNNEL_TYPE_PRIVATE_DIRECT)) << PeerType("_DEV_b@g");
  for (const auto* e : {&desktop, &ssh}) {
    char bound[PG_TUNNEL_ADDR_SIZE] = {};
    ASSERT_EQ(
        pgTunnelConnectAdd("", "_DEV_b@g", 0, 0, Loopback(e->port()).c_str(), "127.0.0.1:0", bound),
        0);
    std::string b = bound;
    ASSERT_EQ(b.rfind("127.0.0.1:", 0), 0u) << b;
    EXPECT_EQ(Reaches(static_cast<uint16_t>(std::stoi(b.substr(10)))), e == &desktop);
  }
}

}  // namespace
}  // namespace zelt::test
