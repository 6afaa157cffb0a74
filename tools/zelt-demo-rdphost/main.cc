// zelt-demo-rdphost: the real Remote Desktop host of the demo and of the real-login test.
//
//   zelt-demo-rdphost --dir DIR [--port N] [--group G] [--apps DIR] [--lifetime SECONDS]
//   zelt-demo-rdphost --check
//
// Runs xrdp and xrdp-sesman in the foreground from copies of their configuration in DIR (logs
// DIR/xrdp.log and DIR/sesman.log), on 127.0.0.1 only, admitting the members of the group G only
// (made when missing and then removed at the end); the login sessions find DIR of --apps first
// on their PATH. Needs root and xrdp; --check says whether this machine has both. Lines on
// standard output, one per event:
//   "rdp-host: xrdp ready on 127.0.0.1:PORT ..."
//   "rdp-host: xrdp: login successful for user NAME on display N"
//   "rdp-host: xrdp-sesman: pam_authenticate failed: ..."
// SIGTERM or SIGINT (also sent when the parent dies, or after --lifetime) stops everything it
// started, the login sessions of the users included, by process id. Exit status: 0 after a stop
// (--check: xrdp can run here), 1 when xrdp or its session manager ended on their own, 2 for a
// wrong command line, 3 when the host could not be started (--check: why is printed).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/zelt-demo-rdphost/hosts.h"
#include "tools/zelt-demo-rdphost/process_tree.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-demo-rdphost --dir DIR [--port N] [--group G] [--apps DIR] "
               "[--lifetime SECONDS]\n       zelt-demo-rdphost --check\n");
  return 2;
}

// Blocks the stop signals and returns a descriptor that reports them.
int StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

void RemoveMadeGroup(const zelt::demo::XrdpHost& xrdp) {
  if (xrdp.made_group().empty()) return;
  pid_t del = zelt::demo::Spawn({"groupdel", "--", xrdp.made_group()}, "/dev/null");
  while (del > 0 && !zelt::demo::HasEnded(del)) usleep(20 * 1000);
  std::printf("rdp-host: group %s removed\n", xrdp.made_group().c_str());
}

bool StopRequested(int fd) {
  signalfd_siginfo info;
  return read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace

int main(int argc, char** argv) {
  zelt::demo::HostOptions options;
  long lifetime = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      Usage();
      return 0;
    }
    if (a == "--check") {
      const std::string why = zelt::demo::XrdpHost::Unavailable();
      std::printf("%s\n", why.empty() ? "xrdp can run here" : why.c_str());
      return why.empty() ? 0 : 3;
    }
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (a == "--dir") {
      options.dir = value;
    } else if (a == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (a == "--group") {
      options.group = value;
    } else if (a == "--apps") {
      options.apps = value;
    } else if (a == "--lifetime") {
      lifetime = std::atol(value.c_str());
    } else {
      return Usage();
    }
  }
  if (options.dir.empty() || options.port < 0 || options.port > 65535) return Usage();
  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  options.dir = std::filesystem::absolute(options.dir, ec).string();

  const int signals = StopSignals();
  prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  if (getppid() == 1) return 3;  // the caller is gone already
  zelt::demo::BecomeSubreaper();

  zelt::demo::XrdpHost xrdp;
  std::string why = zelt::demo::XrdpHost::Unavailable();
  if (!why.empty() || !xrdp.Start(options, &why)) {
    zelt::demo::StopDescendants(3000);
    RemoveMadeGroup(xrdp);
    std::printf("rdp-host: xrdp cannot run here: %s\n", why.c_str());
    return 3;
  }
  std::printf("rdp-host: xrdp ready on 127.0.0.1:%d (xrdp-sesman on port %d, logs in %s)\n",
              xrdp.port(), xrdp.sesman_port(), options.dir.c_str());
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  int code = 0;
  while (!StopRequested(signals)) {
    if (lifetime > 0 && std::chrono::steady_clock::now() >= end) {
      std::printf("rdp-host: lifetime of %ld s is over\n", lifetime);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!xrdp.Poll()) {
      code = 1;
      break;
    }
  }
  zelt::demo::StopDescendants(5000);
  RemoveMadeGroup(xrdp);
  std::printf("rdp-host: stopped\n");
  std::fflush(stdout);
  return code;
}
