// A session destroyed while its workers still run: the destructor waits for them, so no worker
// reads the freed session, and every result arrives before the destructor returns. The cloud
// answers slowly on purpose, so each worker is mid-request when the session goes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/window_message.h"
#include "session/cloud.h"
#include "session/login_module.h"
#include "session/user.h"
#include "tests/support/fresh_places.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_window.h"

namespace zelt::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerDelay = 200ms;

class WorkerLifetimeTest : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    ClearProxyEnvironment();
    const std::wstring host = s2ws("127.0.0.1:" + std::to_string(cloud_.port()));
    SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kAppHostKey, host.c_str());
    SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kTunnelHostKey, host.c_str());
  }

  HttpFixture cloud_{[](const HttpRequestSeen& request) {
    std::this_thread::sleep_for(kAnswerDelay);
    if (request.target.find("/download?") != std::string::npos) {
      return MakeReply(200, "remoteapplicationname:s:Word\n");
    }
    if (request.target.find("getUserBindAppList") != std::string::npos) {
      return MakeReply(
          200, R"({"code":0,"data":[{"id":7,"groupName":"g","appName":"Word","fileSize":40}]})");
    }
    return MakeReply(200, R"({"code":0,"data":[]})");
  }};
};

struct Operation {
  const char* name;
  UINT result;  // the message the worker ends with
  std::function<void(User&, HWND, const std::wstring& cloud)> start;
};

const Operation kOperations[] = {
    {"application list", WM_APP_LIST_RESULT,
     [](User& u, HWND h, const std::wstring&) { u.GetAppListByUser(h, L"g", L"alice", false); }},
    {"configuration file", WM_RDP_CONFIG_RESULT,
     [](User& u, HWND h, const std::wstring&) { u.DownloadRdpConfig(h, L"g", L"Word", L"文字"); }},
    {"tunnel list", WM_CLOUD_TUNNELS_FETCHED,
     [](User& u, HWND h, const std::wstring&) { u.GetTunnelInfoFromCloud(h, L"g"); }},
    {"custom reachability", WM_NETLINK_RESULT,
     [](User& u, HWND h, const std::wstring& cloud) { u.CheckCustomNetLink(h, cloud, 1); }},
};

TEST_F(WorkerLifetimeTest, SessionDestroyedRightAfterARequestWaitsForItsWorker) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    RecordingWindow window;
    auto session = std::make_unique<User>();
    session->SetGroup(L"g");
    session->SetUsername(L"alice");
    op.start(*session, window.hwnd(), s2ws(cloud_.Url("/")));
    session.reset();
    EXPECT_EQ(window.Count(op.result), 1u);
  }
}

// The session usually dies on the window thread while a worker is sending to that thread's
// window: the destructor handles the message instead of waiting for itself. The body runs on its
// own thread so that a deadlock fails the case instead of hanging the suite.
TEST_F(WorkerLifetimeTest, SessionDestroyedOnTheThreadOfTheResultWindow) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    auto outcome = std::make_shared<std::promise<int>>();
    std::future<int> done = outcome->get_future();
    const std::wstring cloud = s2ws(cloud_.Url("/"));
    std::thread([outcome, &op, cloud] {
      int seen = 0;
      HWND hwnd = zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) {
        if (msg == op.result) ++seen;
        return LRESULT{0};
      });
      auto session = std::make_unique<User>();
      session->SetGroup(L"g");
      session->SetUsername(L"alice");
      op.start(*session, hwnd, cloud);
      session.reset();
      DestroyWindow(hwnd);
      outcome->set_value(seen);
    }).detach();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "deadlocked";
    EXPECT_EQ(done.get(), 1);
  }
}

// The login module owns its workers the same way.
TEST_F(WorkerLifetimeTest, LoginModuleDestroyedWhileItsWorkerRunsWaitsForIt) {
  RecordingWindow window;
  User user;
  std::promise<void> entered;
  LoginModule::SetLoginTestHooks(
      {[&](const std::wstring&, const std::wstring&, const std::wstring&) {
         entered.set_value();
         std::this_thread::sleep_for(kAnswerDelay);
       },
       {}});
  {
    LoginModule login(&user);
    login.Login(window.hwnd(), L"g", L"alice", L"pw", false, false);
    entered.get_future().wait();
  }
  EXPECT_EQ(window.Count(WM_LOGIN_RESULT), 1u);
  LoginModule::SetLoginTestHooks({});
}

}  // namespace
}  // namespace zelt::test
