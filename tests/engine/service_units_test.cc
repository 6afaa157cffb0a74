// The pure units of zelt-tunneld, on a clock the test moves: login throttling, the batched
// presence book and the failure log's summaries.
#include <gtest/gtest.h>

#include "engine/protocol/frame.h"
#include "engine/protocol/presence.h"
#include "services/tunneld/failure_log.h"
#include "services/tunneld/login_throttle.h"
#include "services/tunneld/presence_book.h"

namespace zelt::tunneld {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kT0 = Clock::time_point() + 1000h;

struct Step {
  const char* account;
  const char* address;
  enum { kFail, kSucceed } what;
};
struct ThrottleCase {
  const char* name;
  std::vector<Step> steps;  // one second apart
  const char* account;      // then asked: how long must this one wait from there
  const char* address;
  std::chrono::milliseconds wait;
};

TEST(LoginThrottle, BacksOffPerAccountAndAddress) {
  ThrottleSettings s;
  s.free_failures = 3;
  s.free_address_accounts = 3;
  s.free_account_failures = 5;
  s.first_backoff = 10s;
  s.max_backoff = 40s;
  auto fail = [](const char* account, const char* address) {
    return Step{account, address, Step::kFail};
  };
  const std::vector<Step> three = {fail("v", "A"), fail("v", "A"), fail("v", "A")};
  const ThrottleCase cases[] = {
      {"two failures are free", {fail("v", "A"), fail("v", "A")}, "v", "A", 0ms},
      {"the third starts the back-off", three, "v", "A", 10s},
      {"each further one doubles it",
       {fail("v", "A"), fail("v", "A"), fail("v", "A"), fail("v", "A")},
       "v",
       "A",
       20s},
      {"up to the ceiling",
       {fail("v", "A"), fail("v", "A"), fail("v", "A"), fail("v", "A"), fail("v", "A"),
        fail("v", "A"), fail("v", "A")},
       "v",
       "A",
       40s},
      {"the same account from another address goes ahead", three, "v", "B", 0ms},
      {"another account from the same address goes ahead", three, "w", "A", 0ms},
      {"a success clears the pair",
       {fail("v", "A"), fail("v", "A"), {"v", "A", Step::kSucceed}},
       "v",
       "A",
       0ms},
      {"many accounts from one address lock the address",
       {fail("p", "A"), fail("q", "A"), fail("r", "A")},
       "z",
       "A",
       10s},
      {"one account failing from many addresses is locked for new ones",
       {fail("v", "A"), fail("v", "B"), fail("v", "C"), fail("v", "D"), fail("v", "E")},
       "v",
       "F",
       10s},
      {"but not for an address it logged in from",
       {{"v", "F", Step::kSucceed},
        fail("v", "A"),
        fail("v", "B"),
        fail("v", "C"),
        fail("v", "D"),
        fail("v", "E")},
       "v",
       "F",
       0ms},
  };
  for (const auto& c : cases) {
    LoginThrottle t(s);
    auto now = kT0;
    for (const auto& step : c.steps) {
      now += 1s;
      if (step.what == Step::kFail) {
        t.Failure(step.account, step.address, now);
      } else {
        t.Success(step.account, step.address, now);
      }
    }
    EXPECT_EQ(t.Wait(c.account, c.address, now), Clock::duration(c.wait)) << c.name;
  }
}

TEST(LoginThrottle, ForgetsQuietKeys) {
  ThrottleSettings s;
  s.free_failures = 1;
  s.first_backoff = 1s;
  s.forget_after = 60s;
  LoginThrottle t(s);
  t.Failure("v", "A", kT0);
  EXPECT_GT(t.Wait("v", "A", kT0), Clock::duration::zero());
  EXPECT_EQ(t.Wait("v", "A", kT0 + 2s), Clock::duration::zero());
  t.Sweep(kT0 + 30s);
  EXPECT_GT(t.size(), 0u);
  t.Sweep(kT0 + 61s);
  EXPECT_EQ(t.size(), 0u);
}

std::vector<engine::PresenceChange> Parse(const std::vector<PresenceBook::Bytes>& all) {
  std::vector<engine::PresenceChange> out;
  for (const auto& frames : all) {
    engine::FrameParser p;
    p.Feed(frames->data(), frames->size());
    engine::Message m;
    while (p.Next(&m) == engine::ParseStatus::kOk) {
      EXPECT_EQ(m.type, engine::MsgType::kPresenceList);
      EXPECT_TRUE(engine::ParsePresenceList(m.Str(engine::Field::kPeers), &out));
    }
  }
  return out;
}

TEST(PresenceBook, SendsEachFlushOnceAndNewcomersTheWholeGroup) {
  PresenceBook book;
  std::map<std::string, std::vector<PresenceBook::Bytes>> sent;
  auto flush = [&] {
    sent.clear();
    book.Flush([&](const std::string& g, const PresenceBook::Bytes& b) { sent[g].push_back(b); });
  };
  book.Online("g", "x", 1);
  book.Online("g", "y", 2);
  book.Online("h", "z", 3);
  EXPECT_TRUE(book.HasChanges());
  flush();
  EXPECT_FALSE(book.HasChanges());
  EXPECT_EQ(Parse(sent["g"]),
            (std::vector<engine::PresenceChange>{{true, 1, "x"}, {true, 2, "y"}}));
  EXPECT_EQ(Parse(sent["h"]), (std::vector<engine::PresenceChange>{{true, 3, "z"}}));

  // Changes in between are coalesced to their final state.
  book.Offline("g", "x");
  book.Online("g", "w", 4);
  book.Offline("g", "w");
  book.Online("g", "y", 5);  // y logged in again
  EXPECT_EQ(Parse(book.ForNewcomer("g")),
            (std::vector<engine::PresenceChange>{
                {true, 1, "x"}, {true, 2, "y"}, {false, 0, "w"}, {false, 0, "x"}, {true, 5, "y"}}));
  flush();
  EXPECT_EQ(Parse(sent["g"]), (std::vector<engine::PresenceChange>{
                                  {false, 0, "w"}, {false, 0, "x"}, {true, 5, "y"}}));
  EXPECT_EQ(sent.count("h"), 0u);
  EXPECT_EQ(Parse(book.ForNewcomer("g")), (std::vector<engine::PresenceChange>{{true, 5, "y"}}));
  // The newcomer's copy of the group is shared, not encoded again.
  EXPECT_EQ(book.ForNewcomer("g")[0], book.ForNewcomer("g")[0]);
}

TEST(PresenceBook, LargeGroupsSplitIntoFramesTheParserTakes) {
  PresenceBook book;
  for (int i = 0; i < 5000; ++i) book.Online("g", "_DEV_node" + std::to_string(i) + "@g", i + 1);
  std::vector<PresenceBook::Bytes> sent;
  book.Flush([&](const std::string&, const PresenceBook::Bytes& b) { sent.push_back(b); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Parse(sent).size(), 5000u);
  EXPECT_GT(sent[0]->size(), engine::kMaxPayload);  // several frames in one buffer
}

TEST(FailureLog, SummarisesWhatComesBeyondTheFirstLines) {
  std::vector<std::string> lines;
  FailureLog log([&](const std::string& l) { lines.push_back(l); }, 2, 10s);
  for (int i = 0; i < 50; ++i) log.Failure("1.2.3.4", "bad " + std::to_string(i), kT0 + 1ms * i);
  log.Failure("5.6.7.8", "other", kT0);
  log.Flush(kT0 + 5s);
  EXPECT_EQ(lines, (std::vector<std::string>{"bad 0", "bad 1", "other"}));
  log.Flush(kT0 + 11s);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "48 more failures from 1.2.3.4 in 10000 ms, the last: bad 49");
  // A new window starts afresh.
  log.Failure("1.2.3.4", "again", kT0 + 12s);
  EXPECT_EQ(lines.back(), "again");
}

}  // namespace
}  // namespace zelt::tunneld
