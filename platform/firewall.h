// Inbound and outbound port rules (the stand-in for the Windows firewall that netsh drives),
// with two backends:
// - recorded: the rules live in the hive where Windows keeps them (kFirewallRulesKey below), one
//   value per rule ("v2.10|Action=Allow|Active=TRUE|Dir=In|Protocol=6|LPort=5000|Name=...|").
// - nftables (opt-in): a table of our own, "inet zelt_rds", with an input and an output chain
//   whose rules carry the rule name as their comment. An accept there does not overrule a drop
//   in another table: it opens a port only where the host's own ruleset leaves it to us.
// Results are Windows-style error codes (0 success). No state; any thread may call these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace zelt::platform {

inline constexpr DWORD kFirewallNoMatch = 1168;        // ERROR_NOT_FOUND
inline constexpr DWORD kFirewallInvalidRule = 87;      // ERROR_INVALID_PARAMETER
inline constexpr DWORD kFirewallAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr DWORD kFirewallCommandFailed = 1627;  // ERROR_FUNCTION_FAILED

inline constexpr const wchar_t* kFirewallRulesKey =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    L"FirewallRules";
inline constexpr const char* kNftablesTable = "zelt_rds";

struct FirewallRule {
  std::wstring name;
  std::wstring direction = L"in";  // "in" or "out"
  std::wstring protocol = L"TCP";  // "TCP", "UDP" or "any"
  std::wstring local_port;         // a port in decimal; empty for every port
  std::wstring action = L"allow";  // "allow" or "block"
};

// Names and values as the helper accepts them: a name of 1 to 128 characters without control
// characters, double quotes, backslashes or "|"; known direction, protocol and action words
// (any case); a port from 1 to 65535. The words come back in the spelling above.
bool NormalizeFirewallRule(FirewallRule* rule);

class Firewall {
 public:
  virtual ~Firewall() = default;
  virtual DWORD AddRule(const FirewallRule& rule) = 0;
  // Deletes every rule of that name, limited to a protocol and a local port when they are not
  // empty; kFirewallNoMatch when none matched.
  virtual DWORD DeleteRules(const std::wstring& name, const std::wstring& protocol,
                            const std::wstring& local_port, int* deleted) = 0;
  virtual DWORD ListRules(std::vector<FirewallRule>* rules) = 0;
};

std::unique_ptr<Firewall> MakeRecordedFirewall();
std::unique_ptr<Firewall> MakeNftablesFirewall();

// The nft script that adds a rule (creating the table and chains when missing), and the rules
// of our table as "nft -a list table" prints them, each with its handle.
std::string NftablesAddScript(const FirewallRule& rule);
struct NftablesRule {
  FirewallRule rule;
  std::string chain;
  long handle = 0;
};
std::vector<NftablesRule> ParseNftablesRules(const std::string& listing);

}  // namespace zelt::platform
