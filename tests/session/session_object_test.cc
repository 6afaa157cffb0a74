// The session object and the login module: paths, CloseSoftware, the destructor's process end,
// the message catalogue, and the hand-off under concurrent callers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/worker_handoff.h"
#include "session/login_module.h"
#include "session/user.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_env.h"

namespace {

using zelt::test::BlockOn;
using zelt::test::Gate;
using zelt::test::RecordingWindow;
using namespace std::chrono_literals;

constexpr UINT kBlock = WM_USER + 3;

TEST(SessionObject, FoldersAndDatabasePath) {
  User user;
  LoginModule login(&user);
  const std::string appdata = zelt::test::TempRoot();
  // The test environment points the roaming folder below TempRoot().
  EXPECT_EQ(user.db_path(), user.app_data_path() + "/ZELT-RDS/zelt_client.db");
  EXPECT_EQ(login.db_path(), user.db_path());
  EXPECT_EQ(user.app_data_path().rfind(appdata, 0), 0u) << user.app_data_path();
  ASSERT_FALSE(user.temp_path().empty());
  EXPECT_EQ(user.temp_path().back(), L'/');
  EXPECT_EQ(login.user(), &user);
}

TEST(SessionObject, CloseSoftwarePostsCloseWithoutWaitingForTheWindow) {
  // The window is kept busy while CloseSoftware runs: a send would never return in time.
  struct Case {
    const char* name;
    std::function<void(User&, LoginModule&, HWND, int)> close;
  } cases[] = {
      {"User", [](User& u, LoginModule&, HWND h, int v) { u.CloseSoftware(h, v); }},
      {"LoginModule", [](User&, LoginModule& l, HWND h, int v) { l.CloseSoftware(h, v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate entered, release;
    RecordingWindow window({}, BlockOn(kBlock, entered, release));
    User user;
    LoginModule login(&user);
    ASSERT_TRUE(PostMessageW(window.hwnd(), kBlock, 0, 0));
    ASSERT_TRUE(entered.Wait());
    auto call = std::async(std::launch::async, [&] { c.close(user, login, window.hwnd(), 5); });
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(window.Count(WM_CLOSE), 0u);
    release.Open();
    RecordingWindow::Record record;
    ASSERT_TRUE(window.WaitFor(WM_CLOSE, &record));
    EXPECT_EQ(record.message, 16u);
    EXPECT_EQ(record.wparam, 922u);
    EXPECT_EQ(record.lparam, 5);
  }
}

TEST(SessionObject, DestructorEndsTheRecordedRemoteProcess) {
  // The RDP client of this test is `sleep`; a recorded id of another program is left alone.
  SetVantorConfig(L"Settings", L"RdpClient", L"sleep");
  struct Case {
    const char* name;
    const char* program;
    bool recorded;
    bool ended;
  };
  for (const Case& c :
       {Case{"pid recorded", "sleep", true, true}, Case{"pid 0", "sleep", false, false},
        Case{"pid of another program", "tail", true, false}}) {
    SCOPED_TRACE(c.name);
    zelt::test::ChildProcess child;
    ASSERT_TRUE(std::string(c.program) == "sleep" ? child.Start({"sleep", "30"})
                                                  : child.Start({"tail", "-f", "/dev/null"}));
    {
      User user;
      if (c.recorded) user.setNowRemotePID(static_cast<DWORD>(child.pid()));
      EXPECT_EQ(user.getNowRemotePID(), c.recorded ? static_cast<DWORD>(child.pid()) : 0u);
    }
    if (c.ended) {
      int status = child.Wait();
      ASSERT_NE(status, -1);
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    } else {
      EXPECT_TRUE(child.Running());
    }
  }
}

TEST(SessionObject, ClearAppListLeavesTheRecordsAlone) {
  User user;
  auto first = std::make_unique<User::AppInfoMeta>();
  first->app_name = L"记事本";
  user.SetAppList({first.get()});
  ASSERT_EQ(user.GetAppList().size(), 1u);
  user.ClearAppList();
  EXPECT_TRUE(user.GetAppList().empty());
  EXPECT_EQ(first->app_name, L"记事本");  // still ours, still alive
}

TEST(SessionObject, ClientMessageNumbers) {
  struct Case {
    UINT id;
    UINT value;
  } cases[] = {
      {WM_CLOSE, 16},
      {WM_LOGIN_RESULT, 2025},
      {WM_NETLINK_RESULT, 2027},
      {WM_PEER_FORWARD_RESULT, 2028},
      {WM_NTP_TIME_READY, 2031},
      {WM_TUNNEL_ERRCODE, 2033},
      {WM_TUNNEL_NOTIFY, 2034},
      {WM_CONNTYPE_RESULT, 2038},
      {WM_CONNTYPE3_RESULT, 2039},
      {WM_CONNTYPE2_RESULT, 2040},
      {WM_CLOUD_TUNNELS_FETCHED, 2044},
      {WM_CLOUD_TUNNELS_UPLOADED, 2045},
      {WM_APP_LIST_RESULT, 2046},
      {WM_RDP_CONFIG_RESULT, 2047},
      {WM_ADD_TUNNEL_RESULT, 2048},
      {WM_REMOTE_APP_STATE, 2049},
      {WM_TMP_DATA_SIZE, 2528},
      {WM_TMP_DATA_CLEARED, 2529},
  };
  std::set<UINT> distinct;
  for (const Case& c : cases) {
    EXPECT_EQ(c.id, c.value);
    distinct.insert(c.id);
  }
  EXPECT_EQ(distinct.size(), std::size(cases));
  EXPECT_EQ(CLOSE_BY_SOFTWARE, 922u);
}

// Several threads start background operations at once. Each caller must get its own
// arguments to its own worker: a caller that returned early would leave its worker copying a
// record that is already gone.
TEST(SessionObject, ConcurrentHandOffsKeepEachCallersArguments) {
  constexpr int kCallers = 8;
  constexpr int kRounds = 20;
  RecordingWindow window;
  User user;
  LoginModule login(&user);
  std::mutex seen_mutex;
  std::multiset<std::wstring> seen;
  LoginModule::SetLoginTestHooks(
      {[&](const std::wstring& group, const std::wstring& name, const std::wstring& pwd) {
         std::lock_guard<std::mutex> lock(seen_mutex);
         seen.insert(group + L"|" + name + L"|" + pwd);
       },
       {}});
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::wstring tag = std::to_wstring(t) + L"." + std::to_wstring(i);
        login.Login(window.hwnd(), (L"g" + tag).c_str(), (L"u" + tag).c_str(), (L"p" + tag).c_str(),
                    true, true);
        user.CloseSoftware(window.hwnd(), t * 1000 + i);
      }
    });
  }
  for (std::thread& c : callers) c.join();
  ASSERT_TRUE(
      zelt::test::WaitUntil([&] { return window.Count(WM_LOGIN_RESULT) == kCallers * kRounds; }));
  ASSERT_TRUE(zelt::test::WaitUntil([&] { return window.Count(WM_CLOSE) == kCallers * kRounds; }));
  LoginModule::SetLoginTestHooks({});

  std::multiset<std::wstring> expected;
  std::multiset<LPARAM> expected_close, close_values;
  for (int t = 0; t < kCallers; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      std::wstring tag = std::to_wstring(t) + L"." + std::to_wstring(i);
      expected.insert(L"g" + tag + L"|u" + tag + L"|p" + tag);
      expected_close.insert(t * 1000 + i);
    }
  }
  for (const auto& r : window.Records()) {
    if (r.message == WM_CLOSE) close_values.insert(r.lparam);
  }
  std::lock_guard<std::mutex> lock(seen_mutex);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(close_values, expected_close);
}

}  // namespace

namespace {

// Without threads the operations run inline: the call returns with the work done, and a
// result handler that starts another operation of the same class does not deadlock. The body
// runs on its own thread so that a deadlock fails the test instead of hanging it.
TEST(SessionObject, OperationsRunInlineWhenNoThreadStarts) {
  using Seen = std::vector<std::pair<UINT, LPARAM>>;
  auto result = std::make_shared<std::promise<Seen>>();
  std::future<Seen> done = result->get_future();
  std::thread([result] {
    User user;
    LoginModule login(&user);
    Seen seen;
    HWND hwnd = zelt::platform::CreateMessageWindow([&](HWND h, UINT msg, WPARAM w, LPARAM l) {
      seen.emplace_back(msg, msg == WM_LOGIN_RESULT ? static_cast<LPARAM>(w) : l);
      if (msg == WM_LOGIN_RESULT) login.CloseSoftware(h, 6);
      return LRESULT{0};
    });
    zelt::common::FailThreadStartsForTest(true);
    login.Login(hwnd, L"grp", L"alice", L"secret1", true, true);
    zelt::common::FailThreadStartsForTest(false);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    result->set_value(seen);
    DestroyWindow(hwnd);
  }).detach();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "deadlocked";
  EXPECT_EQ(done.get(), (Seen{{WM_LOGIN_RESULT, -1}, {WM_CLOSE, 6}}));
}

}  // namespace
