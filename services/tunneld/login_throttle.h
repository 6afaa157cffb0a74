// Login throttling of zelt-tunneld. Failed logins are counted per account and address, per
// address (how many distinct accounts failed from it) and per account (from every address);
// past a few free failures each further one doubles the time that key must wait, up to a
// ceiling. An account's own lock spares the addresses it recently logged in from, and a
// brute force against one account from one address only slows that pair, so a legitimate
// login from another address, or of another account, still goes through. Quiet entries are
// forgotten. Time comes from the caller; the service's io thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zelt::tunneld {

struct ThrottleSettings {
  int free_failures = 3;           // per account and address
  int free_address_accounts = 10;  // distinct accounts failing from one address
  int free_account_failures = 20;  // one account, every address
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{5 * 60 * 1000};
  std::chrono::milliseconds forget_after{15 * 60 * 1000};
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginThrottle(ThrottleSettings settings = {}) : settings_(settings) {}

  // How long `account` must still wait before it may try from `address`; zero: go ahead.
  Clock::duration Wait(const std::string& account, const std::string& address,
                       Clock::time_point now) const;
  void Failure(const std::string& account, const std::string& address, Clock::time_point now);
  void Success(const std::string& account, const std::string& address, Clock::time_point now);
  // Forgets entries that have been quiet for a while.
  void Sweep(Clock::time_point now);
  size_t size() const { return pairs_.size() + addresses_.size() + accounts_.size(); }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last, until;
    std::unordered_set<std::string> accounts;  // address entries: the accounts that failed
  };
  static constexpr size_t kMaxEntries = 100000;  // per table
  static constexpr size_t kMaxAccountsPerAddress = 64;

  void Count(Entry& e, int free, Clock::time_point now) const;
  static Entry& Slot(std::unordered_map<std::string, Entry>& table, const std::string& key);

  ThrottleSettings settings_;
  std::unordered_map<std::string, Entry> pairs_, addresses_, accounts_;
  std::unordered_map<std::string, Clock::time_point> good_;  // pair -> last success
};

}  // namespace zelt::tunneld
