// LoginModule: the login request with its cancel switch and the login history, on top of the
// one session User (not owned). Created and called on the window thread; the login worker
// reads the cancel flag from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/worker_handoff.h"
#include "platform/win_types.h"
#include "session/vantor.h"

class User;

class LoginModule : public Vantor {
 public:
  // One row of the login history.
  struct History {
    int kind = 0;  // 2 auto login, 1 remember password, 0 neither
    int id = 0;
    std::wstring group;
    std::wstring username;
    std::wstring pwd;
    std::int32_t login_time = 0;
    int logout = 0;
  };

  explicit LoginModule(User* user);
  ~LoginModule() override;

  // Class-wide hand-off flag of the background operations.
  static std::atomic<bool> m_bArgReceived;

  // Trims the three texts and asks for a login on a worker; WM_LOGIN_RESULT follows unless
  // CancelLogin comes first.
  void Login(HWND hwnd, const wchar_t* group, const wchar_t* username, const wchar_t* pwd,
             bool flag1, bool flag2);
  void CancelLogin();
  // Posts WM_CLOSE (wParam CLOSE_BY_SOFTWARE, lParam value) to the window.
  void CloseSoftware(HWND hwnd, int value);

  User* user() const { return user_; }
  const std::string& db_path() const { return db_path_; }

  // Test seams, empty by default: `in_api_login` runs inside api_login on the worker with the
  // three texts as they arrived, so a test can see them and cancel at a known moment;
  // `worker_done` runs as the login worker ends.
  struct LoginTestHooks {
    std::function<void(const std::wstring& group, const std::wstring& username,
                       const std::wstring& pwd)>
        in_api_login;
    std::function<void()> worker_done;
  };
  static void SetLoginTestHooks(LoginTestHooks hooks);

  // ---- local store (implemented in store/) ----
  // Login history in tb_yx_login; each call opens and closes its own connection.
  // Reads the first row into the owned vector (a row already there is refreshed, not added
  // again); the pointer stays valid as long as this LoginModule.
  std::vector<History>* GetHistoriesFromDB();
  // Inserts the login, or overwrites every row with it; true when a row was written.
  bool SaveLoginInfo(const std::wstring& group, const std::wstring& username,
                     const std::wstring& pwd, bool remember_pwd, bool auto_login);
  // kind 0: remember password; kind 1: automatic login (1 also switches remembering on).
  bool UpdateLoginFlag(int kind, int value);
  // Marks the logout of a user with automatic login; true also when nothing needed marking.
  bool UpdateLoginStatus(const std::wstring& username);
  // Deletes the user's row when the user is in the vector (false otherwise).
  bool DeleteHistory(const wchar_t* username);
  // ---- end of local store ----

 private:
  static void LoginProc(void* arg);
  static void CloseSoftwareProc(void* arg);
  int api_login(HWND hwnd, const std::wstring& group, const std::wstring& username,
                const std::wstring& pwd, bool flag1, bool flag2);

  static std::mutex handoff_mutex_;

  std::string db_path_;
  std::unique_ptr<std::vector<History>> histories_;  // owned; created empty
  User* user_ = nullptr;                             // not owned
  std::atomic<bool> cancel_{false};
  // The login and close workers; the destructor stops and joins them first.
  zelt::common::Workers workers_;
};
