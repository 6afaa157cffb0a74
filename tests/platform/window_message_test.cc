#include "platform/window_message.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/recording_window.h"

namespace {

using zelt::test::BlockOn;
using zelt::test::Gate;
using zelt::test::RecordingWindow;
using namespace std::chrono_literals;

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kText = WM_USER + 2;
constexpr UINT kBlock = WM_USER + 3;

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(WindowMessage, SendOnOwnerThreadCallsProcedureDirectly) {
  std::thread::id seen;
  HWND hwnd =
      zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        seen = std::this_thread::get_id();
        return msg == kPing ? static_cast<LRESULT>(w + l) : 0;
      });
  // No pump runs on this thread: a queued send would never come back.
  EXPECT_EQ(SendMessageW(hwnd, kPing, 40, 2), 42);
  EXPECT_EQ(seen, std::this_thread::get_id());
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(WindowMessage, SendFromWorkerWaitsForTheOwnerAndKeepsTextValid) {
  Gate entered, release;
  std::atomic<bool> worker_returned{false};
  std::atomic<bool> returned_during_call{true};
  std::thread::id handled_on;
  RecordingWindow window({kText}, [&](const RecordingWindow::Record& r) -> LRESULT {
    if (r.message != kText) return 0;
    handled_on = std::this_thread::get_id();
    entered.Open();
    release.Wait();
    returned_during_call = worker_returned.load();
    return static_cast<LRESULT>(r.text.size());
  });

  LRESULT result = -1;
  std::thread worker([&] {
    std::wstring text = L"group|用户|" + std::to_wstring(12345);
    result = SendMessageW(window.hwnd(), kText, 0, reinterpret_cast<LPARAM>(text.c_str()));
    text.assign(text.size(), L'x');  // the payload is the worker's, gone after the call
    worker_returned = true;
  });
  ASSERT_TRUE(entered.Wait());
  EXPECT_FALSE(worker_returned.load());
  release.Open();
  worker.join();

  RecordingWindow::Record record;
  ASSERT_TRUE(window.WaitFor(kText, &record));
  EXPECT_EQ(record.text, L"group|用户|12345");
  EXPECT_EQ(result, static_cast<LRESULT>(record.text.size()));
  EXPECT_FALSE(returned_during_call.load());
  EXPECT_NE(handled_on, std::this_thread::get_id());
}

TEST(WindowMessage, PostReturnsWhileTheOwnerIsBusy) {
  Gate entered, release;
  RecordingWindow window({}, BlockOn(kBlock, entered, release));
  ASSERT_TRUE(PostMessageW(window.hwnd(), kBlock, 0, 0));
  ASSERT_TRUE(entered.Wait());
  auto post =
      std::async(std::launch::async, [&] { return PostMessageW(window.hwnd(), kPing, 7, 8); });
  ASSERT_EQ(post.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(post.get());
  EXPECT_EQ(window.Count(kPing), 0u);
  release.Open();
  RecordingWindow::Record record;
  ASSERT_TRUE(window.WaitFor(kPing, &record));
  EXPECT_EQ(record.wparam, 7u);
  EXPECT_EQ(record.lparam, 8);
}

TEST(WindowMessage, MessagesToADestroyedWindowAreDropped) {
  int calls = 0;
  HWND hwnd = zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) {
    calls += msg == kPing;
    return LRESULT{5};
  });
  ASSERT_TRUE(IsWindow(hwnd));
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(SendMessageW(hwnd, kPing, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(hwnd, kPing, 0, 0));
  EXPECT_FALSE(DestroyWindow(hwnd));
  // A handle is never handed out again, so the stale one stays dead.
  HWND next =
      zelt::platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
  EXPECT_NE(next, hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(calls, 0);
  DestroyWindow(next);
}

TEST(WindowMessage, DestroyDropsQueuedMessagesAndSendsDestroyNotices) {
  std::vector<UINT> seen;
  HWND hwnd = zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) {
    seen.push_back(msg);
    return LRESULT{0};
  });
  ASSERT_TRUE(PostMessageW(hwnd, kPing, 0, 0));
  ASSERT_TRUE(DestroyWindow(hwnd));
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(seen, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}

// A window whose owner does not pump; the owner ends it either by destroying the window or by
// leaving its thread. A worker that sends to it meanwhile must come back with 0.
TEST(WindowMessage, BlockedSenderIsReleasedWhenTheWindowGoes) {
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "DestroyWindow" : "owner thread exits");
    std::atomic<int> calls{0};
    Gate created, finish;
    HWND hwnd = nullptr;
    std::thread owner([&] {
      hwnd = zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) {
        calls += msg == kPing;
        return LRESULT{7};
      });
      created.Open();
      finish.Wait();
      if (destroy) DestroyWindow(hwnd);
    });
    ASSERT_TRUE(created.Wait());
    auto send = std::async(std::launch::async, [&] { return SendMessageW(hwnd, kPing, 0, 0); });
    EXPECT_EQ(send.wait_for(50ms), std::future_status::timeout);
    finish.Open();
    owner.join();
    ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(send.get(), 0);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(IsWindow(hwnd));
  }
}

TEST(WindowMessage, SendBackToABlockedSenderIsHandled) {
  // The test thread sends to a window on another thread, whose procedure sends back to a
  // window of the test thread while the test thread is still waiting.
  HWND mine = zelt::platform::CreateMessageWindow(
      [](HWND, UINT msg, WPARAM w, LPARAM) { return msg == kPing ? LRESULT(w * 2) : 0; });
  HWND target_mine = mine;
  RecordingWindow other({}, [&](const RecordingWindow::Record& r) -> LRESULT {
    if (r.message != kBlock) return 0;
    return SendMessageW(target_mine, kPing, r.wparam, 0) + 1;
  });
  EXPECT_EQ(SendMessageW(other.hwnd(), kBlock, 20, 0), 41);
  DestroyWindow(mine);
}

// A modal dialog runs its own loop inside a window procedure; posted and sent messages keep
// flowing through it, and the outer loop carries on afterwards.
TEST(WindowMessage, NestedLoopInsideAProcedureKeepsMessagesFlowing) {
  constexpr UINT kModal = WM_USER + 10, kEndModal = WM_USER + 11;
  std::vector<UINT> order;
  int depth = 0;
  Gate modal_running;
  HWND hwnd = zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    order.push_back(msg);
    if (msg == kPing && depth == 1) modal_running.Open();
    if (msg == kModal) {
      ++depth;
      bool running = true;
      MSG inner;
      while (running && GetMessageW(&inner, nullptr, 0, 0)) {
        running = inner.message != kEndModal;
        DispatchMessageW(&inner);
      }
      --depth;
    }
    return depth;
  });
  ASSERT_TRUE(PostMessageW(hwnd, kModal, 0, 0));
  ASSERT_TRUE(PostMessageW(hwnd, kPing, 0, 0));
  LRESULT sent_depth = -1;
  std::thread sender([&] {
    if (!modal_running.Wait()) return;
    sent_depth = SendMessageW(hwnd, kText, 0, 0);
    PostMessageW(hwnd, kEndModal, 0, 0);
    PostMessageW(hwnd, kBlock, 0, 0);
  });
  MSG msg;
  while (order.size() < 5 && zelt::platform::WaitMessageFor(10s)) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  sender.join();
  EXPECT_EQ(sent_depth, 1);  // the send was handled inside the modal loop
  EXPECT_EQ(order, (std::vector<UINT>{kModal, kPing, kText, kEndModal, kBlock}));
  EXPECT_EQ(depth, 0);
  DestroyWindow(hwnd);
}

TEST(WindowMessage, OwnPumpRetrievesPostedMessagesInOrder) {
  std::vector<std::pair<UINT, WPARAM>> dispatched;
  HWND a = zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) {
    dispatched.emplace_back(msg, w);
    return LRESULT{0};
  });
  HWND b =
      zelt::platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
  ASSERT_TRUE(PostMessageW(a, kPing, 1, 0));
  ASSERT_TRUE(PostMessageW(b, kPing, 2, 0));
  ASSERT_TRUE(PostMessageW(a, kText, 3, 0));

  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));  // filtered by window
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, kText, kText, PM_NOREMOVE));  // by number
  EXPECT_EQ(msg.wParam, 3u);

  PostQuitMessage(9);
  int rounds = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) && ++rounds < 10) DispatchMessageW(&msg);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(dispatched, (std::vector<std::pair<UINT, WPARAM>>{{kPing, 1}, {kText, 3}}));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(WindowMessage, ThreadMessagesReachTheQueueWithoutAWindow) {
  std::promise<DWORD> id;
  std::promise<MSG> got;
  std::thread pump([&] {
    id.set_value(zelt::platform::CurrentThreadId());
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0)) got.set_value(msg);
  });
  DWORD tid = id.get_future().get();
  ASSERT_TRUE(PostThreadMessageW(tid, kPing, 11, 12));
  auto result = got.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  pump.join();
  MSG msg = result.get();
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, kPing);
  EXPECT_EQ(msg.wParam, 11u);
  EXPECT_FALSE(PostThreadMessageW(tid, kPing, 0, 0));  // that queue ended with its thread
}

TEST(WindowMessage, WakeHooksTellAnEventLoopToDrain) {
  std::atomic<int> wakes{0};
  zelt::platform::SetQueueWakeCallback([&] { ++wakes; });
  int fd = zelt::platform::QueueWakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd, 0));
  int handled = 0;
  HWND hwnd = zelt::platform::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) {
    handled += msg == kPing;
    return LRESULT{3};
  });

  std::thread([&] { PostMessageW(hwnd, kPing, 0, 0); }).join();
  EXPECT_TRUE(Readable(fd, 10000));
  EXPECT_GE(wakes.load(), 1);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(Readable(fd, 0));

  // A send from another thread also wakes the loop and is handled by the drain.
  auto send = std::async(std::launch::async, [&] { return SendMessageW(hwnd, kPing, 0, 0); });
  ASSERT_TRUE(Readable(fd, 10000));
  while (send.wait_for(0s) != std::future_status::ready) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    zelt::platform::WaitMessageFor(10ms);
  }
  EXPECT_EQ(send.get(), 3);
  EXPECT_EQ(handled, 2);
  zelt::platform::SetQueueWakeCallback({});
  DestroyWindow(hwnd);
}

TEST(WindowMessage, FindWindowByClassAndTitle) {
  HWND a = zelt::platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return 0; },
                                               L"ZeltMain", L"ZELT-RDS");
  HWND b = zelt::platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return 0; },
                                               L"ZeltLogin", L"登录");
  struct Case {
    const wchar_t* cls;
    const wchar_t* title;
    HWND expected;
  } cases[] = {
      {L"ZeltMain", L"ZELT-RDS", a},   {L"ZeltLogin", nullptr, b},   {nullptr, L"登录", b},
      {L"ZeltMain", L"登录", nullptr}, {L"Other", nullptr, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindWindowW(c.cls, c.title), c.expected);
  ASSERT_TRUE(SetWindowTextW(a, L"renamed"));
  EXPECT_EQ(FindWindowW(nullptr, L"renamed"), a);
  DestroyWindow(a);
  EXPECT_EQ(FindWindowW(L"ZeltMain", nullptr), nullptr);
  DestroyWindow(b);
}

TEST(WindowMessage, OnlyTheOwnerThreadDestroysAWindow) {
  RecordingWindow window;
  EXPECT_FALSE(DestroyWindow(window.hwnd()));
  EXPECT_TRUE(IsWindow(window.hwnd()));
  EXPECT_EQ(zelt::platform::WindowOwnerThread(window.hwnd()), window.thread_id());
}

}  // namespace
