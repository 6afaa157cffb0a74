#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/zelt-demo-rdphost/hosts.h"
#include "tools/zelt-demo-rdphost/ini_text.h"
#include "tools/zelt-demo-rdphost/process_tree.h"

namespace zelt::demo {
namespace {

constexpr const char* kXrdpIni = "/etc/xrdp/xrdp.ini";
constexpr const char* kSesmanIni = "/etc/xrdp/sesman.ini";

std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool ReadAll(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return true;
}

bool WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool WaitListening(int port, pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsListening(port)) return true;
    if (HasEnded(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// xrdp reads the session manager's port from the installed sesman.ini, whatever its own
// configuration says. In a mount namespace of this process the copy is laid over that file, so
// each host gets a session manager port of its own and leaves the machine's xrdp alone.
bool OverlayInstalledSesmanIni(const std::string& copy) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount(copy.c_str(), kSesmanIni, nullptr, MS_BIND, nullptr) == 0;
}

// The text of a log line after its "[time] [LEVEL] " head.
std::string Message(const std::string& line) {
  size_t first = line.find("] ");
  size_t second = first == std::string::npos ? first : line.find("] ", first + 2);
  return second == std::string::npos ? line : line.substr(second + 2);
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string XrdpHost::Unavailable() {
  if (geteuid() != 0) return "not running as root";
  if (FindProgram("xrdp").empty() || FindProgram("xrdp-sesman").empty())
    return "xrdp is not installed (Debian packages xrdp, xorgxrdp)";
  if (access(kXrdpIni, R_OK) != 0 || access(kSesmanIni, R_OK) != 0)
    return std::string("cannot read ") + kXrdpIni + " and " + kSesmanIni;
  return "";
}

bool XrdpHost::Start(const HostOptions& options, std::string* why) {
  std::string xrdp_ini, sesman_ini;
  if (!ReadAll(kXrdpIni, &xrdp_ini) || !ReadAll(kSesmanIni, &sesman_ini)) {
    *why = "cannot read the installed xrdp configuration";
    return false;
  }
  port_ = options.port ? options.port : FreeLoopbackPort();
  if (port_ <= 0 || IsListening(port_)) {
    *why = "port " + std::to_string(port_) + " is in use";
    return false;
  }
  const std::string xrdp_copy = options.dir + "/xrdp.ini";
  const std::string sesman_copy = options.dir + "/sesman.ini";
  xrdp_log_.path = options.dir + "/xrdp.log";
  sesman_log_.path = options.dir + "/sesman.log";

  // One connection at a time in the listening process: nothing forks off that could outlive it.
  xrdp_ini = SetIniValue(xrdp_ini, "Globals", "port", "tcp://127.0.0.1:" + std::to_string(port_));
  xrdp_ini = SetIniValue(xrdp_ini, "Globals", "fork", "false");
  xrdp_ini = SetIniValue(xrdp_ini, "Logging", "LogFile", xrdp_log_.path);
  xrdp_ini = SetIniValue(xrdp_ini, "Logging", "EnableSyslog", "false");

  sesman_port_ = FreeLoopbackPort();
  sesman_ini = SetIniValue(sesman_ini, "Globals", "ListenAddress", "127.0.0.1");
  sesman_ini = SetIniValue(sesman_ini, "Globals", "ListenPort", std::to_string(sesman_port_));
  sesman_ini = SetIniValue(sesman_ini, "Logging", "LogFile", sesman_log_.path);
  sesman_ini = SetIniValue(sesman_ini, "Logging", "EnableSyslog", "false");
  sesman_ini = SetIniValue(sesman_ini, "ChansrvLogging", "EnableSyslog", "false");
  sesman_ini = SetIniValue(sesman_ini, "Sessions", "KillDisconnected", "true");
  if (!options.group.empty()) {
    if (!getgrnam(options.group.c_str())) {
      pid_t add = Spawn({"groupadd", "--", options.group}, options.dir + "/groupadd.out");
      int status = -1;
      while (add > 0 && !HasEnded(add, &status))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (status != 0 || !getgrnam(options.group.c_str())) {
        *why = "cannot create the group " + options.group;
        return false;
      }
      made_group_ = options.group;
    }
    sesman_ini = SetIniValue(sesman_ini, "Security", "TerminalServerUsers", options.group);
    sesman_ini = SetIniValue(sesman_ini, "Security", "AlwaysGroupCheck", "true");
  }
  if (!options.apps.empty()) {
    sesman_ini = SetIniValue(sesman_ini, "SessionVariables", "PATH",
                             options.apps + ":/usr/local/bin:/usr/bin:/bin");
  }
  if (!WriteAll(xrdp_copy, xrdp_ini) || !WriteAll(sesman_copy, sesman_ini)) {
    *why = "cannot write the configuration copies into " + options.dir;
    return false;
  }
  if (!OverlayInstalledSesmanIni(sesman_copy)) {
    // Without a namespace of our own, xrdp looks for the session manager where the installed
    // file says; run ours there when that port is free.
    std::string installed;
    ReadAll(kSesmanIni, &installed);
    std::string port_text = GetIniValue(installed, "Globals", "ListenPort");
    sesman_port_ = port_text.empty() ? 3350 : std::atoi(port_text.c_str());
    if (IsListening(sesman_port_)) {
      *why = "the session manager port " + std::to_string(sesman_port_) +
             " is in use (another xrdp-sesman?) and no private mount namespace is available";
      return false;
    }
    sesman_ini = SetIniValue(sesman_ini, "Globals", "ListenPort", std::to_string(sesman_port_));
    WriteAll(sesman_copy, sesman_ini);
  }

  sesman_ = Spawn({FindProgram("xrdp-sesman"), "--nodaemon", "--config", sesman_copy},
                  options.dir + "/sesman.out");
  if (sesman_ < 0 || !WaitListening(sesman_port_, sesman_, 30)) {
    *why = "xrdp-sesman did not start listening on port " + std::to_string(sesman_port_) +
           " (see " + options.dir + "/sesman.out)";
    return false;
  }
  xrdp_ =
      Spawn({FindProgram("xrdp"), "--nodaemon", "--config", xrdp_copy}, options.dir + "/xrdp.out");
  if (xrdp_ < 0 || !WaitListening(port_, xrdp_, 30)) {
    *why = "xrdp did not start listening on port " + std::to_string(port_) + " (see " +
           options.dir + "/xrdp.out)";
    return false;
  }
  return true;
}

std::vector<std::string> XrdpHost::NewLines(FollowedLog* log) {
  std::vector<std::string> lines;
  std::ifstream in(log->path, std::ios::binary);
  if (!in) return lines;
  in.seekg(log->offset);
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  log->offset += static_cast<long>(chunk.size());
  log->partial += chunk;
  size_t start = 0, end;
  while ((end = log->partial.find('\n', start)) != std::string::npos) {
    lines.push_back(log->partial.substr(start, end - start));
    start = end + 1;
  }
  log->partial.erase(0, start);
  return lines;
}

bool XrdpHost::Poll() {
  for (const std::string& line : NewLines(&xrdp_log_)) {
    std::string text = Message(line);
    if (text.rfind("login successful for user", 0) == 0 ||
        text.rfind("login failed for user", 0) == 0)
      std::printf("rdp-host: xrdp: %s\n", text.c_str());
  }
  for (const std::string& line : NewLines(&sesman_log_)) {
    std::string text = Message(line);
    if (Contains(text, "pam_authenticate failed") || Contains(text, "AUTHFAIL") ||
        Contains(text, "access granted") || Contains(text, "access denied") ||
        Contains(text, "not in group") || Contains(text, "Session started successfully"))
      std::printf("rdp-host: xrdp-sesman: %s\n", text.c_str());
  }
  std::fflush(stdout);
  int status = 0;
  for (pid_t pid : {xrdp_, sesman_}) {
    if (HasEnded(pid, &status)) {
      std::printf("rdp-host: %s ended (status %d)\n", pid == xrdp_ ? "xrdp" : "xrdp-sesman",
                  status);
      std::fflush(stdout);
      return false;
    }
  }
  return true;
}

}  // namespace zelt::demo
