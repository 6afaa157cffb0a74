// Fixtures of the zelt-rdphost tests: the daemon as a real process on a loopback port it picks,
// a temporary Linux account (root only; removed when the object goes, even after a failure), and
// the RemoteApp windows a client shows on a test display. One test thread uses each object.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {

inline std::string TestBinDir() {
  const char* dir = std::getenv("ZELT_TEST_BIN_DIR");
  return dir ? dir : BinDir() + "/../tests";
}

class RdpHost {
 public:
  // Starts the host with a fresh data folder and the given extra arguments; false when it did
  // not say where it listens within 10 seconds.
  // `data` empty: a fresh folder.
  bool Start(const std::vector<std::string>& extra = {},
             const std::map<std::string, std::string>& env = {}, const std::string& data = "") {
    data_ = data.empty() ? MakeTempDir("rdphost-data") : data;
    std::vector<std::string> argv = {BinDir() + "/zelt-rdphost", "--listen", "127.0.0.1:0",
                                     "--data", data_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.Start(argv, env)) return false;
    if (!process_.WaitForOutput("listening on 127.0.0.1:")) return false;
    std::string out = process_.Output();
    size_t at = out.find("listening on 127.0.0.1:");
    port_ = static_cast<uint16_t>(std::atoi(out.c_str() + at + 23));
    return port_ != 0;
  }
  uint16_t port() const { return port_; }
  const std::string& data() const { return data_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  std::string data_;
  uint16_t port_ = 0;
};

// A Linux account with a home folder and a password, for as long as the object lives.
class TempUser {
 public:
  TempUser() {
    name_ = "zrdp" + std::to_string(getpid() % 100000) + std::to_string(counter_++);
    password_ = "Pw-" + std::to_string(getpid()) + "-x7!Q";
    ChildProcess add;
    if (!add.Start({"useradd", "-m", "-s", "/bin/sh", name_}) || add.Wait() != 0) return;
    ChildProcess chpasswd;
    if (!chpasswd.Start({"chpasswd"}, {}, name_ + ":" + password_ + "\n") || chpasswd.Wait() != 0) {
      return;
    }
    struct passwd* pw = getpwnam(name_.c_str());
    if (!pw) return;
    uid_ = pw->pw_uid;
    home_ = pw->pw_dir;
    ok_ = true;
  }
  ~TempUser() {
    // Whatever the test left running as the user goes first, so userdel can remove it.
    for (pid_t pid : Processes()) kill(pid, SIGKILL);
    ChildProcess del;
    if (del.Start({"userdel", "-r", "-f", name_})) del.Wait();
  }
  TempUser(const TempUser&) = delete;
  TempUser& operator=(const TempUser&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  const std::string& home() const { return home_; }
  uid_t uid() const { return uid_; }

  // Processes running as the user right now.
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> out;
    if (!ok_) return out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
      pid_t pid = std::atoi(e->d_name);
      struct stat st;
      if (pid > 0 && stat(("/proc/" + std::string(e->d_name)).c_str(), &st) == 0 &&
          st.st_uid == uid_) {
        out.push_back(pid);
      }
    }
    closedir(proc);
    return out;
  }

 private:
  static inline int counter_ = 0;
  std::string name_, password_, home_;
  uid_t uid_ = 0;
  bool ok_ = false;
};

// A RemoteApp window of a FreeRDP client on the test display.
struct ClientWindow {
  Window id = 0;
  std::string title, klass;
  int x = 0, y = 0, width = 0, height = 0;
};

inline std::vector<ClientWindow> RailWindows(Display* dpy) {
  std::vector<ClientWindow> out;
  Window root = DefaultRootWindow(dpy), root_ret = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &root_ret, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    std::string klass = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes attrs;
    if (klass.rfind("RAIL:", 0) != 0 || !XGetWindowAttributes(dpy, children[i], &attrs) ||
        attrs.map_state != IsViewable) {
      continue;
    }
    ClientWindow w;
    w.id = children[i];
    w.klass = klass;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      if (format == 8) w.title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    char* name = nullptr;
    if (w.title.empty() && XFetchName(dpy, children[i], &name) && name) {
      w.title = name;
      XFree(name);
    }
    Window child = 0;
    XTranslateCoordinates(dpy, children[i], root, 0, 0, &w.x, &w.y, &child);
    w.width = attrs.width;
    w.height = attrs.height;
    out.push_back(w);
  }
  if (children) XFree(children);
  return out;
}

}  // namespace zelt::test
