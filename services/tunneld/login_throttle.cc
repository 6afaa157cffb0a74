#include "services/tunneld/login_throttle.h"

#include <algorithm>

namespace zelt::tunneld {

namespace {
constexpr auto kRememberSuccess = std::chrono::hours(24);

std::string PairKey(const std::string& account, const std::string& address) {
  return account + '\n' + address;
}
}  // namespace

LoginThrottle::Entry& LoginThrottle::Slot(std::unordered_map<std::string, Entry>& table,
                                          const std::string& key) {
  // Full (a flood of made-up names): forget an arbitrary entry rather than grow.
  if (table.size() >= kMaxEntries && !table.count(key)) table.erase(table.begin());
  return table[key];
}

void LoginThrottle::Count(Entry& e, int free, Clock::time_point now) const {
  ++e.failures;
  e.last = now;
  int over = e.failures - free + 1;  // the last free failure starts the first wait
  if (over <= 0) return;
  auto wait = settings_.first_backoff;
  for (int i = 1; i < over && wait < settings_.max_backoff; ++i) wait *= 2;
  e.until = now + std::min(wait, settings_.max_backoff);
}

LoginThrottle::Clock::duration LoginThrottle::Wait(const std::string& account,
                                                   const std::string& address,
                                                   Clock::time_point now) const {
  Clock::time_point until = now;
  auto later = [&](const std::unordered_map<std::string, Entry>& table, const std::string& key) {
    auto it = table.find(key);
    if (it != table.end()) until = std::max(until, it->second.until);
  };
  std::string pair = PairKey(account, address);
  later(pairs_, pair);
  later(addresses_, address);
  auto good = good_.find(pair);
  if (good == good_.end() || now - good->second > kRememberSuccess) later(accounts_, account);
  return until - now;
}

void LoginThrottle::Failure(const std::string& account, const std::string& address,
                            Clock::time_point now) {
  Count(Slot(pairs_, PairKey(account, address)), settings_.free_failures, now);
  Entry& a = Slot(addresses_, address);
  // One account guessed over and over is the pair's business; many accounts from one place
  // is a spray, and counts here.
  if (!a.accounts.count(account)) {
    if (a.accounts.size() < kMaxAccountsPerAddress) a.accounts.insert(account);
    Count(a, settings_.free_address_accounts, now);
  }
  Count(Slot(accounts_, account), settings_.free_account_failures, now);
}

void LoginThrottle::Success(const std::string& account, const std::string& address,
                            Clock::time_point now) {
  std::string pair = PairKey(account, address);
  pairs_.erase(pair);
  if (good_.size() >= kMaxEntries && !good_.count(pair)) good_.erase(good_.begin());
  good_[pair] = now;
}

void LoginThrottle::Sweep(Clock::time_point now) {
  auto quiet = [&](std::unordered_map<std::string, Entry>& table) {
    for (auto it = table.begin(); it != table.end();) {
      bool forget = now >= it->second.until && now - it->second.last > settings_.forget_after;
      it = forget ? table.erase(it) : std::next(it);
    }
  };
  quiet(pairs_);
  quiet(addresses_);
  quiet(accounts_);
  for (auto it = good_.begin(); it != good_.end();) {
    it = now - it->second > kRememberSuccess ? good_.erase(it) : std::next(it);
  }
}

}  // namespace zelt::tunneld
