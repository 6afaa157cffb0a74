// LoginModule::Login, its worker and CancelLogin, observed through a recording window.
#include <gtest/gtest.h>

#include <string>

#include "common/library_constants.h"
#include "session/login_module.h"
#include "session/user.h"
#include "tests/support/recording_window.h"

namespace {

using zelt::test::Gate;
using zelt::test::RecordingWindow;

class LoginTest : public ::testing::Test {
 protected:
  void TearDown() override { LoginModule::SetLoginTestHooks({}); }

  User user_;
  LoginModule login_{&user_};
  RecordingWindow window_;
};

TEST_F(LoginTest, WithoutCancelReportsMinusOne) {
  login_.Login(window_.hwnd(), L"grp", L"alice", L"secret1", true, true);
  RecordingWindow::Record record;
  ASSERT_TRUE(window_.WaitFor(WM_LOGIN_RESULT, &record));
  EXPECT_EQ(static_cast<int>(record.wparam), -1);
  EXPECT_EQ(record.lparam, 0);
}

TEST_F(LoginTest, CancelBeforeLoginHasNoEffect) {
  login_.CancelLogin();
  login_.Login(window_.hwnd(), L"grp", L"alice", L"secret1", true, true);
  RecordingWindow::Record record;
  ASSERT_TRUE(window_.WaitFor(WM_LOGIN_RESULT, &record));
  EXPECT_EQ(static_cast<int>(record.wparam), -1);
}

TEST_F(LoginTest, CancelWhileTheWorkerRunsSuppressesTheResult) {
  Gate in_login, cancelled, done;
  LoginModule::SetLoginTestHooks(
      {[&](const std::wstring&, const std::wstring&, const std::wstring&) {
         in_login.Open();
         cancelled.Wait();
       },
       [&] { done.Open(); }});
  login_.Login(window_.hwnd(), L"grp", L"alice", L"secret1", true, true);
  ASSERT_TRUE(in_login.Wait());
  login_.CancelLogin();
  cancelled.Open();
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(window_.Count(WM_LOGIN_RESULT), 0u);

  // A new login clears the flag again.
  LoginModule::SetLoginTestHooks({});
  login_.Login(window_.hwnd(), L"grp", L"alice", L"secret1", true, true);
  EXPECT_TRUE(window_.WaitFor(WM_LOGIN_RESULT));
}

TEST_F(LoginTest, SurroundingSpacesAreTrimmed) {
  struct Case {
    const wchar_t* group;
    const wchar_t* user;
    const wchar_t* pwd;
    std::wstring expected;  // group|user|pwd as they reach the request
  } cases[] = {
      {L"  grp", L"alice  ", L" secret1 ", L"grp|alice|secret1"},
      {L"g r p", L" 张 三 ", L"pass word", L"g r p|张 三|pass word"},  // inner spaces stay
      {L"\tgrp", L"alice\n", L"   ", L"\tgrp|alice\n|"},               // only spaces go
  };
  for (const Case& c : cases) {
    std::wstring seen;
    Gate done;
    LoginModule::SetLoginTestHooks({[&](const std::wstring& g, const std::wstring& u,
                                        const std::wstring& p) { seen = g + L"|" + u + L"|" + p; },
                                    [&] { done.Open(); }});
    login_.Login(window_.hwnd(), c.group, c.user, c.pwd, true, true);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(seen, c.expected);
  }
}

TEST_F(LoginTest, NullTextsCountAsEmpty) {
  std::wstring seen = L"unset";
  Gate done;
  LoginModule::SetLoginTestHooks({[&](const std::wstring& g, const std::wstring& u,
                                      const std::wstring& p) { seen = g + L"|" + u + L"|" + p; },
                                  [&] { done.Open(); }});
  login_.Login(window_.hwnd(), nullptr, nullptr, nullptr, false, false);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(seen, L"||");
}

TEST_F(LoginTest, ResultToADestroyedWindowIsDropped) {
  HWND gone = nullptr;
  {
    RecordingWindow short_lived;
    gone = short_lived.hwnd();
  }
  Gate done;
  LoginModule::SetLoginTestHooks({{}, [&] { done.Open(); }});
  login_.Login(gone, L"grp", L"alice", L"secret1", true, true);
  ASSERT_TRUE(done.Wait());
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_EQ(window_.Count(WM_LOGIN_RESULT), 0u);
}

}  // namespace
