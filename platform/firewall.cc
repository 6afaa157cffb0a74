#include "platform/firewall.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <sstream>

#include "platform/codepage.h"
#include "platform/hive_key.h"
#include "platform/host_command.h"
#include "platform/registry.h"

namespace zelt::platform {

namespace {

using Key = internal::HiveKey;
using internal::FoldCase;

bool SameProtocol(const std::wstring& a, const std::wstring& b) {
  return FoldCase(a) == FoldCase(b);
}

// ---- recorded ----

// The rule in the form Windows stores it.
std::wstring RuleText(const FirewallRule& rule) {
  std::wstring text = L"v2.10|Action=";
  text += rule.action == L"allow" ? L"Allow" : L"Block";
  text += L"|Active=TRUE|Dir=";
  text += rule.direction == L"in" ? L"In" : L"Out";
  text += L"|";
  if (rule.protocol == L"TCP") text += L"Protocol=6|";
  if (rule.protocol == L"UDP") text += L"Protocol=17|";
  if (!rule.local_port.empty()) text += L"LPort=" + rule.local_port + L"|";
  text += L"Name=" + rule.name + L"|";
  return text;
}

bool ParseRuleText(const std::wstring& text, FirewallRule* rule) {
  if (text.rfind(L"v2.", 0) != 0) return false;
  *rule = FirewallRule{};
  rule->protocol = L"any";
  std::wstringstream fields(text);
  std::wstring field;
  while (std::getline(fields, field, L'|')) {
    size_t eq = field.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == L"Action") rule->action = FoldCase(value) == L"allow" ? L"allow" : L"block";
    if (key == L"Dir") rule->direction = FoldCase(value);
    if (key == L"Protocol")
      rule->protocol = value == L"6" ? L"TCP" : value == L"17" ? L"UDP" : L"any";
    if (key == L"LPort") rule->local_port = value;
    if (key == L"Name") rule->name = value;
  }
  return !rule->name.empty();
}

bool Matches(const FirewallRule& rule, const std::wstring& name, const std::wstring& protocol,
             const std::wstring& local_port) {
  // Rule names compare without case, as netsh compares them.
  if (FoldCase(rule.name) != FoldCase(name)) return false;
  if (!protocol.empty() && !SameProtocol(rule.protocol, protocol)) return false;
  if (!local_port.empty() && rule.local_port != local_port) return false;
  return true;
}

class RecordedFirewall : public Firewall {
 public:
  DWORD AddRule(const FirewallRule& in) override {
    FirewallRule rule = in;
    if (!NormalizeFirewallRule(&rule)) return kFirewallInvalidRule;
    unsigned char id[8];
    if (RAND_bytes(id, sizeof id) != 1) return kFirewallCommandFailed;
    wchar_t value_name[64];
    std::swprintf(value_name, 64, L"{ZELT-%02X%02X%02X%02X-%02X%02X%02X%02X}", id[0], id[1], id[2],
                  id[3], id[4], id[5], id[6], id[7]);
    Key rules;
    if (rules.Create(kFirewallRulesKey) != ERROR_SUCCESS) return kFirewallAccessDenied;
    return rules.WriteText(value_name, RuleText(rule)) ? 0 : kFirewallAccessDenied;
  }

  DWORD DeleteRules(const std::wstring& name, const std::wstring& protocol,
                    const std::wstring& local_port, int* deleted) override {
    *deleted = 0;
    Key rules;
    if (rules.Open(kFirewallRulesKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
      Key readable;
      return readable.Open(kFirewallRulesKey, KEY_READ) == ERROR_SUCCESS ? kFirewallAccessDenied
                                                                         : kFirewallNoMatch;
    }
    for (const auto& value : rules.ValueNames()) {
      std::wstring text;
      FirewallRule rule;
      if (!rules.ReadText(value.c_str(), &text) || !ParseRuleText(text, &rule)) continue;
      if (!Matches(rule, name, protocol, local_port)) continue;
      if (RegDeleteValueW(rules.get(), value.c_str()) != ERROR_SUCCESS)
        return kFirewallAccessDenied;
      ++*deleted;
    }
    return *deleted > 0 ? 0 : kFirewallNoMatch;
  }

  DWORD ListRules(std::vector<FirewallRule>* out) override {
    out->clear();
    Key rules;
    if (rules.Open(kFirewallRulesKey, KEY_READ) != ERROR_SUCCESS) return 0;
    for (const auto& value : rules.ValueNames()) {
      std::wstring text;
      FirewallRule rule;
      if (rules.ReadText(value.c_str(), &text) && ParseRuleText(text, &rule)) out->push_back(rule);
    }
    return 0;
  }
};

// ---- nftables ----

std::string ChainOf(const FirewallRule& rule) {
  return rule.direction == L"in" ? "input" : "output";
}

class NftablesFirewall : public Firewall {
 public:
  DWORD AddRule(const FirewallRule& in) override {
    FirewallRule rule = in;
    if (!NormalizeFirewallRule(&rule)) return kFirewallInvalidRule;
    CommandResult r = RunCommand({"nft", "-f", "-"}, NftablesAddScript(rule), 30000);
    return r.exit_code == 0 ? 0 : kFirewallCommandFailed;
  }

  DWORD DeleteRules(const std::wstring& name, const std::wstring& protocol,
                    const std::wstring& local_port, int* deleted) override {
    *deleted = 0;
    std::vector<NftablesRule> rules;
    if (DWORD err = List(&rules)) return err;
    for (const auto& r : rules) {
      if (!Matches(r.rule, name, protocol, local_port)) continue;
      CommandResult del = RunCommand({"nft", "delete", "rule", "inet", kNftablesTable, r.chain,
                                      "handle", std::to_string(r.handle)},
                                     "", 30000);
      if (del.exit_code != 0) return kFirewallCommandFailed;
      ++*deleted;
    }
    return *deleted > 0 ? 0 : kFirewallNoMatch;
  }

  DWORD ListRules(std::vector<FirewallRule>* out) override {
    out->clear();
    std::vector<NftablesRule> rules;
    if (DWORD err = List(&rules)) return err;
    for (const auto& r : rules) out->push_back(r.rule);
    return 0;
  }

 private:
  static DWORD List(std::vector<NftablesRule>* rules) {
    rules->clear();
    if (FindProgram("nft").empty()) return kFirewallCommandFailed;
    CommandResult r = RunCommand({"nft", "-a", "list", "table", "inet", kNftablesTable}, "", 30000);
    // No table yet: no rules.
    if (r.exit_code != 0) return 0;
    *rules = ParseNftablesRules(r.output);
    return 0;
  }
};

}  // namespace

bool NormalizeFirewallRule(FirewallRule* rule) {
  if (rule->name.empty() || rule->name.size() > 128) return false;
  for (wchar_t c : rule->name) {
    if (c < 0x20 || c == 0x7F || c == L'"' || c == L'\\' || c == L'|') return false;
  }
  const std::wstring dir = FoldCase(rule->direction), protocol = FoldCase(rule->protocol),
                     action = FoldCase(rule->action);
  if (dir != L"in" && dir != L"out") return false;
  if (protocol != L"tcp" && protocol != L"udp" && protocol != L"any") return false;
  if (action != L"allow" && action != L"block") return false;
  rule->direction = dir;
  rule->protocol = protocol == L"any" ? L"any" : protocol == L"tcp" ? L"TCP" : L"UDP";
  rule->action = action;
  if (!rule->local_port.empty()) {
    if (rule->local_port.size() > 5 ||
        rule->local_port.find_first_not_of(L"0123456789") != std::wstring::npos)
      return false;
    long port = std::wcstol(rule->local_port.c_str(), nullptr, 10);
    if (port < 1 || port > 65535) return false;
    rule->local_port = std::to_wstring(port);
  }
  return true;
}

std::string NftablesAddScript(const FirewallRule& rule) {
  std::string script = std::string("table inet ") + kNftablesTable +
                       " {\n"
                       "\tchain input {\n"
                       "\t\ttype filter hook input priority filter; policy accept;\n"
                       "\t}\n"
                       "\tchain output {\n"
                       "\t\ttype filter hook output priority filter; policy accept;\n"
                       "\t}\n"
                       "}\n";
  script += std::string("add rule inet ") + kNftablesTable + " " + ChainOf(rule);
  const std::string port = WideToUtf8(rule.local_port);
  if (rule.protocol == L"TCP") {
    script += port.empty() ? " meta l4proto tcp" : " tcp dport " + port;
  } else if (rule.protocol == L"UDP") {
    script += port.empty() ? " meta l4proto udp" : " udp dport " + port;
  } else if (!port.empty()) {
    script += " meta l4proto { tcp, udp } th dport " + port;
  }
  script += rule.action == L"allow" ? " accept" : " drop";
  script += " comment \"" + WideToUtf8(rule.name) + "\"\n";
  return script;
}

std::vector<NftablesRule> ParseNftablesRules(const std::string& listing) {
  std::vector<NftablesRule> rules;
  std::istringstream lines(listing);
  std::string line, chain;
  while (std::getline(lines, line)) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    if (line.rfind("chain ", 0) == 0) {
      std::istringstream words(line.substr(6));
      words >> chain;
      continue;
    }
    size_t handle_at = line.rfind("# handle ");
    size_t comment_at = line.find("comment \"");
    if (chain.empty() || handle_at == std::string::npos || comment_at == std::string::npos)
      continue;
    size_t name_end = line.find('"', comment_at + 9);
    if (name_end == std::string::npos) continue;
    NftablesRule r;
    r.chain = chain;
    r.handle = std::strtol(line.c_str() + handle_at + 9, nullptr, 10);
    r.rule.name = Utf8ToWide(line.substr(comment_at + 9, name_end - comment_at - 9));
    r.rule.direction = chain == "output" ? L"out" : L"in";
    const std::string match = line.substr(0, comment_at);
    r.rule.protocol =
        match.rfind("tcp ", 0) == 0 || match.find("l4proto tcp") != std::string::npos   ? L"TCP"
        : match.rfind("udp ", 0) == 0 || match.find("l4proto udp") != std::string::npos ? L"UDP"
                                                                                        : L"any";
    if (size_t dport = match.find("dport "); dport != std::string::npos)
      r.rule.local_port = std::to_wstring(std::strtol(match.c_str() + dport + 6, nullptr, 10));
    r.rule.action = match.find(" drop") != std::string::npos || match.rfind("drop", 0) == 0
                        ? L"block"
                        : L"allow";
    rules.push_back(std::move(r));
  }
  return rules;
}

std::unique_ptr<Firewall> MakeRecordedFirewall() { return std::make_unique<RecordedFirewall>(); }

std::unique_ptr<Firewall> MakeNftablesFirewall() { return std::make_unique<NftablesFirewall>(); }

}  // namespace zelt::platform
