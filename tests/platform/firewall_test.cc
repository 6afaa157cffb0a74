// Firewall rules: what a rule may hold, the recorded rules in the hive, and the nftables script
// and listing (the nftables backend itself runs in a private network namespace in the server
// tests, never on the host's own ruleset).
#include "platform/firewall.h"

#include <gtest/gtest.h>

#include "tests/server/host_fixture.h"

namespace zelt::test {
namespace {

using namespace zelt::platform;

FirewallRule Rule(const std::wstring& name, const std::wstring& port,
                  const std::wstring& protocol = L"TCP") {
  FirewallRule rule;
  rule.name = name;
  rule.local_port = port;
  rule.protocol = protocol;
  return rule;
}

TEST(FirewallRules, AreNormalizedOrRefused) {
  const struct {
    FirewallRule in;
    bool ok;
    std::wstring protocol, port;
  } cases[] = {
      {Rule(L"ZELT_Remote_5000", L"5000", L"tcp"), true, L"TCP", L"5000"},
      {Rule(L"r", L"00080", L"Udp"), true, L"UDP", L"80"},
      {Rule(L"r", L"", L"ANY"), true, L"any", L""},
      {Rule(L"r", L"0"), false, L"", L""},
      {Rule(L"r", L"65536"), false, L"", L""},
      {Rule(L"r", L"5000-5001"), false, L"", L""},
      {Rule(L"r", L"5000", L"icmp"), false, L"", L""},
      {Rule(L"", L"5000"), false, L"", L""},
      {Rule(L"a\"b", L"5000"), false, L"", L""},
      {Rule(L"a|b", L"5000"), false, L"", L""},
      {Rule(L"a\nb", L"5000"), false, L"", L""},
      {Rule(std::wstring(129, L'x'), L"5000"), false, L"", L""},
  };
  for (const auto& c : cases) {
    FirewallRule rule = c.in;
    ASSERT_EQ(NormalizeFirewallRule(&rule), c.ok) << rule.name;
    if (!c.ok) continue;
    EXPECT_EQ(rule.protocol, c.protocol);
    EXPECT_EQ(rule.local_port, c.port);
  }
  FirewallRule odd = Rule(L"r", L"1");
  odd.direction = L"sideways";
  EXPECT_FALSE(NormalizeFirewallRule(&odd));
}

using RecordedFirewallTest = HostTest;

TEST_F(RecordedFirewallTest, KeepsRulesAsWindowsDoes) {
  auto firewall = MakeRecordedFirewall();
  std::vector<FirewallRule> rules;
  EXPECT_EQ(firewall->ListRules(&rules), 0u);
  EXPECT_TRUE(rules.empty());
  ASSERT_EQ(firewall->AddRule(Rule(L"ZELT_Remote_5000", L"5000")), 0u);
  // netsh adds a second rule of the same name rather than refusing it.
  ASSERT_EQ(firewall->AddRule(Rule(L"ZELT_Remote_5000", L"5000")), 0u);
  ASSERT_EQ(firewall->AddRule(Rule(L"ZELT_Remote_5000", L"6000")), 0u);
  EXPECT_EQ(firewall->AddRule(Rule(L"bad|name", L"1")), kFirewallInvalidRule);

  std::vector<std::wstring> values = Hive::ValueNames(kFirewallRulesKey);
  ASSERT_EQ(values.size(), 3u);
  ASSERT_EQ(firewall->ListRules(&rules), 0u);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].direction, L"in");
  EXPECT_EQ(rules[0].action, L"allow");

  int deleted = 0;
  EXPECT_EQ(firewall->DeleteRules(L"zelt_remote_5000", L"TCP", L"5000", &deleted), 0u);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(firewall->DeleteRules(L"ZELT_Remote_5000", L"UDP", L"", &deleted), kFirewallNoMatch);
  EXPECT_EQ(firewall->DeleteRules(L"ZELT_Remote_5000", L"", L"", &deleted), 0u);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(firewall->DeleteRules(L"ZELT_Remote_5000", L"", L"", &deleted), kFirewallNoMatch);
}

TEST_F(RecordedFirewallTest, ReadOnlyHiveRefusesRules) {
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  EXPECT_EQ(MakeRecordedFirewall()->AddRule(Rule(L"r", L"1")), kFirewallAccessDenied);
}

TEST(NftablesRules, ScriptAndListingAgree) {
  FirewallRule rule = Rule(L"ZELT_Remote_5000", L"5000");
  ASSERT_TRUE(NormalizeFirewallRule(&rule));
  const std::string script = NftablesAddScript(rule);
  EXPECT_NE(script.find("table inet zelt_rds {"), std::string::npos);
  EXPECT_NE(script.find("add rule inet zelt_rds input tcp dport 5000 accept comment "
                        "\"ZELT_Remote_5000\"\n"),
            std::string::npos)
      << script;

  const std::string listing =
      "table inet zelt_rds { # handle 7\n"
      "\tchain input { # handle 1\n"
      "\t\ttype filter hook input priority filter; policy accept;\n"
      "\t\ttcp dport 5000 accept comment \"ZELT_Remote_5000\" # handle 3\n"
      "\t\tmeta l4proto { tcp, udp } th dport 53 drop comment \"dns\" # handle 4\n"
      "\t}\n"
      "\tchain output { # handle 2\n"
      "\t\ttype filter hook output priority filter; policy accept;\n"
      "\t\tudp dport 123 accept comment \"ntp\" # handle 5\n"
      "\t}\n"
      "}\n";
  std::vector<NftablesRule> rules = ParseNftablesRules(listing);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].rule.name, L"ZELT_Remote_5000");
  EXPECT_EQ(rules[0].rule.protocol, L"TCP");
  EXPECT_EQ(rules[0].rule.local_port, L"5000");
  EXPECT_EQ(rules[0].handle, 3);
  EXPECT_EQ(rules[0].chain, "input");
  EXPECT_EQ(rules[1].rule.protocol, L"any");
  EXPECT_EQ(rules[1].rule.action, L"block");
  EXPECT_EQ(rules[2].rule.direction, L"out");
  EXPECT_EQ(rules[2].rule.protocol, L"UDP");
  EXPECT_EQ(rules[2].handle, 5);
}

}  // namespace
}  // namespace zelt::test
