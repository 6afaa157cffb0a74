// Whole-process measurements of zelt-rdphost with a real client, as root: a temporary user, the
// test program published at 800x600, the client on an Xvfb of its own, and a counting relay
// between client and host. Prints one line of figures:
//   first window (ms from starting the client until every pixel of the window arrived),
//   bytes the host sends for a full redraw of the window, bytes per typed character, and the
//   median and 90th percentile of key press (on the client display) to changed pixels there.
//   zelt-rdphost-probe HOST_BIN APP_BIN CLIENT(xfreerdp3|xfreerdp) [KEYS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "tests/services/rdphost/pattern.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 800, kHeight = 600;

pid_t Spawn(const std::vector<std::string>& args, int out_fd = -1, int keep_fd = -1,
            int err_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    if (keep_fd >= 0) dup2(keep_fd, 3);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Run(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(20000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
}

std::string ReadLine(int fd, int timeout_ms) {
  std::string line;
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end && line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c[256];
    ssize_t n = read(fd, c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  return line;
}

// One client connection relayed to the host; counts the host's bytes.
std::atomic<uint64_t> host_bytes{0};
std::atomic<bool> relay_stop{false};

void Relay(int listener, int host_port) {
  int client = accept(listener, nullptr, nullptr);
  if (client < 0) return;
  int host = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(host_port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(host, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(host, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buf[65536];
  while (!relay_stop) {
    pollfd p[2] = {{client, POLLIN, 0}, {host, POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    if (p[0].revents) {
      ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0 || write(host, buf, static_cast<size_t>(n)) != n) break;
    }
    if (p[1].revents) {
      ssize_t n = read(host, buf, sizeof buf);
      if (n <= 0 || write(client, buf, static_cast<size_t>(n)) != n) break;
      host_bytes += static_cast<uint64_t>(n);
    }
  }
  close(client);
  close(host);
}

Window FindRail(Display* dpy) {
  Window root = DefaultRootWindow(dpy), r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    if (hint.res_class && std::strncmp(hint.res_class, "RAIL:", 5) == 0) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
          a.width == kWidth && a.height == kHeight) {  // the program's window, not a menu
        found = children[i];
      }
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (children) XFree(children);
  return found;
}

bool AllPixels(Display* dpy, int x, int y) {
  XImage* im = XGetImage(dpy, DefaultRootWindow(dpy), x, y, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!im) return false;
  bool ok = true;
  for (int j = 0; j < kHeight && ok; ++j) {
    for (int i = 0; i < kWidth && ok; ++i) {
      ok = (XGetPixel(im, i, j) & 0xFFFFFF) == zelt::test::PatternPixel(i, j, kWidth, kHeight);
    }
  }
  XDestroyImage(im);
  return ok;
}

uint32_t PixelAt(Display* dpy, int x, int y) {
  XImage* im = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!im) return 0;
  uint32_t p = static_cast<uint32_t>(XGetPixel(im, 0, 0)) & 0xFFFFFF;
  XDestroyImage(im);
  return p;
}

// Waits until the host has sent nothing for `quiet` and returns the count.
uint64_t Settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(400)) {
  uint64_t last = host_bytes;
  auto since = Clock::now();
  while (Clock::now() - since < quiet) {
    usleep(20000);
    if (host_bytes != last) last = host_bytes, since = Clock::now();
  }
  return last;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || geteuid() != 0) {
    std::fprintf(stderr, "usage (as root): %s HOST_BIN APP_BIN xfreerdp3|xfreerdp [KEYS]\n",
                 argv[0]);
    return 2;
  }
  std::string host_bin = argv[1], app_bin = argv[2], client = argv[3];
  int keys = argc > 4 ? std::atoi(argv[4]) : 40;
  char tmpl[] = "/tmp/zelt-rdphost-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string work = tmpl;
  chmod(work.c_str(), 0755);
  setenv("ZELT_REGISTRY", (work + "/registry").c_str(), 1);
  mkdir((work + "/registry").c_str(), 0700);
  std::string user = "zrdpb" + std::to_string(getpid() % 100000), password = "Bench-" + user + "!9";
  Run({"useradd", "-m", "-s", "/bin/sh", user});
  Run({"chpasswd"}, user + ":" + password + "\n");

  // The program, published as publishing does it, at 800x600.
  std::wstring key_path =
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
      L"Applications\\bench";
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                  nullptr);
  std::wstring path = zelt::platform::Utf8ToWide(app_bin), args = L"typed.txt Bench 800x600";
  DWORD setting = 2;
  RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.data()),
                 static_cast<DWORD>(path.size() * sizeof(wchar_t)));
  RegSetValueExW(key, L"RequiredCommandLine", 0, REG_SZ, reinterpret_cast<const BYTE*>(args.data()),
                 static_cast<DWORD>(args.size() * sizeof(wchar_t)));
  RegSetValueExW(key, L"CommandLineSetting", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&setting),
                 4);
  RegCloseKey(key);

  int xfd[2], hfd[2];
  if (pipe(xfd) != 0 || pipe(hfd) != 0) return 1;
  pid_t xvfb = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                     -1, xfd[1]);
  close(xfd[1]);
  std::string display = ":" + ReadLine(xfd[0], 10000);
  display.erase(display.find_last_not_of("\n") + 1);
  std::vector<std::string> hargs = {host_bin,       "--listen",  "127.0.0.1:0", "--data",
                                    work + "/data", "--runtime", work + "/run"};
  // PHASES=1: the host logs when each step to the first window ended.
  if (const char* phases = getenv("PHASES"); phases && *phases == '1') hargs.push_back("--verbose");
  pid_t host = Spawn(hargs, hfd[1], -1, 2);  // the host's log goes to our standard error
  close(hfd[1]);
  std::string listening = ReadLine(hfd[0], 10000);
  int host_port = std::atoi(listening.c_str() + listening.rfind(':') + 1);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  int relay_port = ntohs(sa.sin_port);
  std::thread relay(Relay, listener, host_port);

  Display* dpy = XOpenDisplay(display.c_str());
  std::vector<std::string> cargs = {client, "/v:127.0.0.1:" + std::to_string(relay_port),
                                    "/u:" + user, "/p:" + password, "/cert:ignore"};
  cargs.push_back(client == "xfreerdp3" ? "/app:program:||bench" : "/app:||bench");
  setenv("DISPLAY", display.c_str(), 1);
  auto t0 = Clock::now();
  pid_t rdp = Spawn(cargs);
  Window w = 0;
  int wx = 0, wy = 0;
  double first_ms = -1;
  while (dpy && Clock::now() - t0 < std::chrono::seconds(30)) {
    if (!w) w = FindRail(dpy);
    if (w) {
      Window child = 0;
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &wx, &wy, &child);
      if (AllPixels(dpy, wx, wy)) {
        first_ms = Ms(Clock::now() - t0);
        break;
      }
    }
    usleep(2000);
  }
  uint64_t redraw = 0, per_key = 0;
  std::vector<double> latencies;
  if (first_ms < 0) {
    std::fprintf(stderr, "no complete window: window 0x%lx at %d,%d on %s\n", w, wx, wy,
                 display.c_str());
    if (dpy) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &children, &count);
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        XClassHint hint{};
        XGetWindowAttributes(dpy, children[i], &a);
        XGetClassHint(dpy, children[i], &hint);
        std::fprintf(stderr, "  0x%lx %dx%d %s map %d\n", children[i], a.width, a.height,
                     hint.res_class ? hint.res_class : "-", a.map_state);
      }
    }
  } else {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    uint64_t before = Settle();
    KeyCode f5 = XKeysymToKeycode(dpy, XK_F5), a = XKeysymToKeycode(dpy, XK_a);
    XTestFakeKeyEvent(dpy, f5, True, CurrentTime);
    XTestFakeKeyEvent(dpy, f5, False, CurrentTime);
    XSync(dpy, False);
    usleep(100000);
    redraw = Settle() - before;
    before = host_bytes;
    for (int n = 0; n < keys; ++n) {
      int mx = 0, my = 0;
      zelt::test::MarkPosition(n, kWidth, kHeight, &mx, &my);
      auto start = Clock::now();
      XTestFakeKeyEvent(dpy, a, True, CurrentTime);
      XTestFakeKeyEvent(dpy, a, False, CurrentTime);
      XSync(dpy, False);
      while (Clock::now() - start < std::chrono::seconds(2) &&
             PixelAt(dpy, wx + mx + 3, wy + my + 5) != 0x202020) {
      }
      latencies.push_back(Ms(Clock::now() - start));
      usleep(30000);
    }
    per_key = (Settle() - before) / static_cast<uint64_t>(std::max(keys, 1));
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? -1.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
  };
  std::printf(
      "%-10s first window %7.1f ms | full redraw %8llu bytes | per key %6llu bytes | "
      "key to pixels median %5.1f ms, p90 %5.1f ms\n",
      client.c_str(), first_ms, static_cast<unsigned long long>(redraw),
      static_cast<unsigned long long>(per_key), at(0.5), at(0.9));

  Stop(rdp);
  relay_stop = true;
  relay.join();
  if (dpy) XCloseDisplay(dpy);
  Stop(host);
  Stop(xvfb);
  Run({"userdel", "-r", "-f", user});
  Run({"rm", "-rf", work});
  return first_ms >= 0 ? 0 : 1;
}
