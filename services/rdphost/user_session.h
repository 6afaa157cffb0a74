// Users and their sessions. PamLogin checks a user name and password with PAM (service
// "zelt-rdphost") and, for the first connection of a user, opens the PAM session. A UserSession
// is one user's X server (Xvfb, run as the user) with its cookie, and starts programs as the user
// (supplementary groups, then gid, then uid; never root). SessionTable shares one UserSession
// between the connections of a user and ends it when the last one lets go. Connection threads
// call all of it; the table and each session lock their own state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/rdphost/app_launch.h"

struct pam_handle;

namespace zelt::rdphost {

struct Account {
  std::string name, home, shell;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
bool LookUpAccount(const std::string& name, Account* out);

// What PAM's conversation answers: the user name and the password.
struct PamConversation {
  std::string user, password;
};

// One PAM transaction. Authenticate() never logs the password; the caller logs the outcome.
class PamLogin {
 public:
  PamLogin() = default;
  ~PamLogin();
  PamLogin(const PamLogin&) = delete;
  PamLogin& operator=(const PamLogin&) = delete;
  bool Authenticate(const std::string& service, const std::string& user,
                    const std::string& password, const std::string& remote_host, std::string* why);
  // Credentials and the session; false when PAM refuses.
  bool OpenSession(std::string* why);
  // NAME=value lines PAM collected for the session.
  std::vector<std::string> Environment() const;

 private:
  pam_handle* handle_ = nullptr;
  PamConversation conv_;  // lives as long as the transaction: modules may converse at any step
  bool session_open_ = false;
  int last_ = 0;
};

class UserSession {
 public:
  UserSession(Account account, std::unique_ptr<PamLogin> pam, std::string runtime_root);
  ~UserSession();
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  // Starts the X server once; later calls return what the first one did.
  bool EnsureDisplay(int width, int height, std::string* why);
  const std::string& display() const { return display_; }
  const std::vector<uint8_t>& cookie() const { return cookie_; }
  const Account& account() const { return account_; }

  // Starts the plan's program as the user in a process group of its own; its pid, or -1.
  pid_t Spawn(const LaunchPlan& plan, std::string* why);

 private:
  bool PrepareRuntimeDir(std::string* why);
  std::vector<std::string> ProgramEnvironment() const;

  std::mutex mutex_;
  Account account_;
  std::unique_ptr<PamLogin> pam_;
  std::string runtime_root_, runtime_dir_, xauthority_;
  std::string display_;
  std::vector<uint8_t> cookie_;
  pid_t xserver_ = -1;
  bool display_tried_ = false;
  std::string display_error_;
};

class SessionTable {
 public:
  explicit SessionTable(std::string runtime_root) : runtime_root_(std::move(runtime_root)) {}
  // The user's session; `pam` (an authenticated login) opens it when there is none yet.
  std::shared_ptr<UserSession> Join(const Account& account, std::unique_ptr<PamLogin> pam,
                                    std::string* why);
  size_t size();

 private:
  std::mutex mutex_;
  std::string runtime_root_;
  std::map<uid_t, std::weak_ptr<UserSession>> sessions_;  // guarded by mutex_
};

// Ends a process group: SIGTERM, then SIGKILL after `patience_ms`; reaps the leader.
void EndProcessGroup(pid_t leader, int patience_ms);

}  // namespace zelt::rdphost
