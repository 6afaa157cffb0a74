// netsh advfirewall firewall add|delete|show rule name=... [dir=in|out] [action=allow|block]
//                                                 [protocol=TCP|UDP|any] [localport=N]
// Carries out the firewall commands of Windows' netsh on the backend the settings choose
// ("FirewallBackend": recorded rules in the registry hive, or an nftables table of our own), and
// answers with netsh's texts and exit codes.
#include <cstdio>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/firewall.h"
#include "server/host_backends.h"

namespace {

using zelt::platform::FirewallRule;

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

int Usage() {
  std::fputs(
      "The syntax supplied for this command is not valid. Check help for the correct syntax.\n\n"
      "Usage: netsh advfirewall firewall add rule name=<name> dir=in|out action=allow|block\n"
      "             [protocol=TCP|UDP|any] [localport=<port>]\n"
      "       netsh advfirewall firewall delete rule name=<name> [protocol=...] [localport=...]\n"
      "       netsh advfirewall firewall show rule name=<name>|all\n",
      stdout);
  return 1;
}

int Failed(DWORD err) {
  if (err == zelt::platform::kFirewallNoMatch) {
    std::fputs("No rules match the specified criteria.\n\n", stdout);
  } else if (err == zelt::platform::kFirewallAccessDenied) {
    std::fputs("The requested operation requires elevation (Run as administrator).\n\n", stdout);
  } else if (err == zelt::platform::kFirewallInvalidRule) {
    return Usage();
  } else {
    std::printf("An error occurred while changing the firewall rules (%u).\n\n", err);
  }
  return 1;
}

void Show(const FirewallRule& rule) {
  std::printf("\nRule Name:                            %s\n",
              zelt::platform::WideToUtf8(rule.name).c_str());
  std::fputs("----------------------------------------------------------------------\n", stdout);
  std::printf(
      "Enabled:                              Yes\nDirection:                            %s\n",
      rule.direction == L"in" ? "In" : "Out");
  std::printf("Protocol:                             %s\n",
              zelt::platform::WideToUtf8(rule.protocol == L"any" ? L"Any" : rule.protocol).c_str());
  std::printf(
      "LocalPort:                            %s\n",
      rule.local_port.empty() ? "Any" : zelt::platform::WideToUtf8(rule.local_port).c_str());
  std::printf("Action:                               %s\n",
              rule.action == L"allow" ? "Allow" : "Block");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> words;
  for (int i = 1; i < argc; ++i) words.push_back(zelt::platform::Utf8ToWide(argv[i]));
  if (words.size() == 1 && words[0] == L"--version")
    return std::printf("netsh %s\n", ZELT_VERSION), 0;
  if (words.size() == 1 && words[0] == L"--help") {
    Usage();  // netsh's own text, on standard output
    return 0;
  }
  if (words.size() < 4 || Lower(words[0]) != L"advfirewall" || Lower(words[1]) != L"firewall" ||
      Lower(words[3]) != L"rule")
    return Usage();
  const std::wstring verb = Lower(words[2]);
  std::map<std::wstring, std::wstring> options;
  for (size_t i = 4; i < words.size(); ++i) {
    size_t eq = words[i].find(L'=');
    if (eq == std::wstring::npos) return Usage();
    std::wstring key = Lower(words[i].substr(0, eq));
    if (options.count(key)) return Usage();
    options[key] = words[i].substr(eq + 1);
  }
  if (!options.count(L"name") || options[L"name"].empty()) return Usage();
  auto firewall = zelt::server::MakeFirewall();

  if (verb == L"add") {
    for (const auto& [key, value] : options) {
      if (key != L"name" && key != L"dir" && key != L"action" && key != L"protocol" &&
          key != L"localport")
        return Usage();
    }
    if (!options.count(L"dir") || !options.count(L"action")) return Usage();
    FirewallRule rule;
    rule.name = options[L"name"];
    rule.direction = options[L"dir"];
    rule.action = options[L"action"];
    rule.protocol = options.count(L"protocol") ? options[L"protocol"] : L"any";
    rule.local_port = options.count(L"localport") ? options[L"localport"] : L"";
    if (Lower(rule.local_port) == L"any") rule.local_port.clear();
    // As netsh does: a port needs TCP or UDP.
    if (!rule.local_port.empty() && Lower(rule.protocol) == L"any") return Usage();
    if (!zelt::platform::NormalizeFirewallRule(&rule)) return Usage();
    if (DWORD err = firewall->AddRule(rule)) return Failed(err);
    std::fputs("Ok.\n\n", stdout);
    return 0;
  }
  if (verb == L"delete") {
    for (const auto& [key, value] : options) {
      if (key != L"name" && key != L"protocol" && key != L"localport") return Usage();
    }
    int deleted = 0;
    DWORD err = firewall->DeleteRules(options[L"name"], options[L"protocol"], options[L"localport"],
                                      &deleted);
    if (err) return Failed(err);
    std::printf("\nDeleted %d rule(s).\nOk.\n\n", deleted);
    return 0;
  }
  if (verb == L"show") {
    std::vector<FirewallRule> rules;
    if (DWORD err = firewall->ListRules(&rules)) return Failed(err);
    const bool all = Lower(options[L"name"]) == L"all";
    int shown = 0;
    for (const auto& rule : rules) {
      if (!all && Lower(rule.name) != Lower(options[L"name"])) continue;
      Show(rule);
      ++shown;
    }
    if (shown == 0) return Failed(zelt::platform::kFirewallNoMatch);
    std::fputs("Ok.\n\n", stdout);
    return 0;
  }
  return Usage();
}
