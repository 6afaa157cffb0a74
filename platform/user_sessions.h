// The login sessions of this machine from the utmp file: the stand-in for the Remote Desktop
// Services session list. Each call reads the file afresh and keeps no state; any thread may call.
//
// A session is a USER_PROCESS entry. Its state comes from Linux facts:
//   active        its process lives and it is on a graphical display (":0") or on a terminal
//                 that had input within kIdleAfterSeconds;
//   idle          its process lives and its terminal has had no input for kIdleAfterSeconds;
//   disconnected  its process has ended but the entry was left behind (nothing holds the
//                 session any more);
//   connected     never: utmp records a login in progress without the user's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::platform {

// Environment variable naming another utmp file (tests); the system's file otherwise.
inline constexpr const char* kUtmpFileVariable = "ZELT_UTMP_FILE";

// A terminal without input for this long makes its session idle (what `w` shows as IDLE).
inline constexpr std::int64_t kIdleAfterSeconds = 600;

enum class SessionState { kActive, kConnected, kIdle, kDisconnected };

struct UserSession {
  std::string user;
  std::string line;  // terminal below /dev ("pts/3", "tty1") or display (":0")
  std::string host;  // where the login came from; empty when local
  std::uint32_t pid = 0;
  std::int64_t login_time = 0;  // seconds since 1970
  SessionState state = SessionState::kActive;
};

// The sessions in file order. False with *error set (an errno value) when the file cannot be
// read; a missing file means nobody is logged in.
bool ListUserSessions(std::vector<UserSession>* sessions, int* error);

// Ends the session: with `log_off` every process of the session gets a hang-up and a
// termination request; otherwise only its login process gets the hang-up that a dropped
// connection would send. Neither waits for the processes to end. False when the session's
// process is gone or the signal could not be delivered.
bool EndUserSession(const UserSession& session, bool log_off);

}  // namespace zelt::platform
