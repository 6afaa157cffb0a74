#include "session/login_module.h"

#include <utility>

#include "common/library_constants.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/window_message.h"

std::atomic<bool> LoginModule::m_bArgReceived{false};
std::mutex LoginModule::handoff_mutex_;

namespace {

struct LoginArgs {
  HWND hwnd;
  std::wstring group;
  std::wstring username;
  std::wstring pwd;
  bool flag1;
  bool flag2;
  LoginModule* self;
};

struct CloseArgs {
  HWND hwnd;
  int value;
  LoginModule* self;
};

std::mutex probe_mutex;
LoginModule::LoginTestHooks test_hooks;  // guarded by probe_mutex

}  // namespace

LoginModule::LoginModule(User* user)
    : db_path_(app_data_path() + zelt::common::kDbFile),
      histories_(std::make_unique<std::vector<History>>()),
      user_(user) {}

LoginModule::~LoginModule() { workers_.StopAndJoin(); }

void LoginModule::SetLoginTestHooks(LoginTestHooks hooks) {
  std::lock_guard<std::mutex> lock(probe_mutex);
  test_hooks = std::move(hooks);
}

namespace {

LoginModule::LoginTestHooks CurrentHooks() {
  std::lock_guard<std::mutex> lock(probe_mutex);
  return test_hooks;
}

}  // namespace

void LoginModule::Login(HWND hwnd, const wchar_t* group, const wchar_t* username,
                        const wchar_t* pwd, bool flag1, bool flag2) {
  std::wstring g = group ? group : L"";
  std::wstring u = username ? username : L"";
  std::wstring p = pwd ? pwd : L"";
  LoginArgs args{hwnd, trim(g, ' '), trim(u, ' '), trim(p, ' '), flag1, flag2, this};
  cancel_.store(false);
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &LoginModule::LoginProc,
                           &args);
}

void LoginModule::LoginProc(void* arg) {
  LoginArgs args = zelt::common::TakeArgs<LoginArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  int result =
      args.self->api_login(args.hwnd, args.group, args.username, args.pwd, args.flag1, args.flag2);
  if (!args.self->cancel_.load() && result < 1000) {
    SendMessageW(args.hwnd, WM_LOGIN_RESULT, static_cast<WPARAM>(result), 0);
  }
  if (auto done = CurrentHooks().worker_done) done();
}

int LoginModule::api_login(HWND, const std::wstring& group, const std::wstring& username,
                           const std::wstring& pwd, bool, bool) {
  if (cancel_.load()) return 0;
  // The account is checked by the tunnel engine; this request only prepares the texts.
  std::string account[] = {ws2s(group), ws2s(username), ws2s(pwd)};
  (void)account;
  if (auto probe = CurrentHooks().in_api_login) probe(group, username, pwd);
  return -1;
}

void LoginModule::CancelLogin() { cancel_.store(true); }

void LoginModule::CloseSoftware(HWND hwnd, int value) {
  CloseArgs args{hwnd, value, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_,
                           &LoginModule::CloseSoftwareProc, &args);
}

void LoginModule::CloseSoftwareProc(void* arg) {
  CloseArgs args = zelt::common::TakeArgs<CloseArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  PostMessageW(args.hwnd, WM_CLOSE, CLOSE_BY_SOFTWARE, static_cast<LPARAM>(args.value));
}
