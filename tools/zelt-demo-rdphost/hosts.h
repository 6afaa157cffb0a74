// The real Remote Desktop host of zelt-demo-rdphost: xrdp and its session manager, listening on
// 127.0.0.1 only, reporting login events as lines on standard output, "rdp-host: ..." (see
// main.cc for the wording callers rely on). Driven by the program's one main thread: Start once,
// then Poll on every tick until it returns false (the host broke down) or the program stops.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelt::demo {

struct HostOptions {
  std::string dir;  // folder of the configuration copies and logs (exists)
  int port = 0;     // listening port; 0 picks one
  // xrdp: admit only members of this Unix group ("" admits every account); made when missing,
  // since the session manager looks the group up once at its start
  std::string group;
  std::string apps;  // xrdp: folder put first on the login session's PATH ("" for none)
};

// xrdp and xrdp-sesman in the foreground from copies of /etc/xrdp/{xrdp,sesman}.ini.
class XrdpHost {
 public:
  // Why the real host cannot run here ("" when it can): not root, or xrdp not installed.
  static std::string Unavailable();

  // Writes the copies, starts the session manager, then xrdp; true once both listen.
  bool Start(const HostOptions& options, std::string* why);
  // Relays new login events from the two logs; false once xrdp or the session manager ended.
  bool Poll();
  int port() const { return port_; }
  int sesman_port() const { return sesman_port_; }
  // The group Start made, "" when it was there already.
  const std::string& made_group() const { return made_group_; }

 private:
  struct FollowedLog {
    std::string path;
    long offset = 0;
    std::string partial;
  };
  std::vector<std::string> NewLines(FollowedLog* log);

  int port_ = 0;
  int sesman_port_ = 0;
  std::string made_group_;
  pid_t xrdp_ = -1;
  pid_t sesman_ = -1;
  FollowedLog xrdp_log_, sesman_log_;
};

}  // namespace zelt::demo
