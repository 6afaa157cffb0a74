// zelt-fake-rdp: a stand-in for a Remote Desktop client in tests. It records its arguments and
// standard input, and then behaves like the Windows client: it starts a child that shows an X11
// window titled "RemoteApp" and exits (the hand-over). See fake_rdp.h for its settings.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Standard input until end of file, for at most five seconds.
std::string ReadInput() {
  std::string input;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  char buf[4096];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{0, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0) continue;
    if (r == 0) break;
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) break;
    input.append(buf, static_cast<size_t>(n));
  }
  return input;
}

// One file per run, written whole and renamed into place so a reader never sees half of it.
void WriteRecord(int argc, char** argv, const std::string& input, pid_t window_pid) {
  std::string dir = Env("ZELT_FAKE_RDP_RECORD", "");
  if (dir.empty()) return;
  std::string text =
      "pid " + std::to_string(getpid()) + "\nwindow_pid " + std::to_string(window_pid) + "\n";
  for (int i = 1; i < argc; ++i) text += "arg " + Escape(argv[i]) + "\n";
  text += "stdin " + Escape(input) + "\n";
  std::string path = dir + "/run-" + std::to_string(getpid()) + ".txt";
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

void SetText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
             const std::string& value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, value.size(), value.data());
}

// Shows the window, tells `ready_fd` (when not -1), then lives until the lifetime is over,
// the display goes away or a signal ends it. Returns the exit code.
int ShowWindow(int ready_fd) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 320, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  std::string title = Env("ZELT_FAKE_RDP_TITLE", "RemoteApp");
  std::string wm_class = Env("ZELT_FAKE_RDP_CLASS", "fake-rdp");
  SetText(c, w, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), title);
  SetText(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
  SetText(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class + '\0' + wm_class + '\0');
  uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  xcb_map_window(c, w);
  // A round trip: once it returns, the server has made the window.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (ready_fd >= 0) {
    char ok = 1;
    (void)!write(ready_fd, &ok, 1);
    close(ready_fd);
  }
  auto end =
      Clock::now() + std::chrono::milliseconds(EnvNumber("ZELT_FAKE_RDP_LIFETIME_MS", 60000));
  while (Clock::now() < end) {
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, 100);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
    if (xcb_connection_has_error(c)) break;
  }
  xcb_disconnect(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = Env("ZELT_FAKE_RDP_MODE", "handover");
  const int exit_code = static_cast<int>(EnvNumber("ZELT_FAKE_RDP_EXIT", 0));
  const std::string input = ReadInput();

  if (mode == "keep") {
    // Keeps the session itself, as FreeRDP does.
    WriteRecord(argc, argv, input, getpid());
    ShowWindow(-1);
    return exit_code;
  }
  if (mode != "handover") {
    WriteRecord(argc, argv, input, 0);
    return exit_code;
  }
  int ready[2];
  if (pipe(ready) != 0) return 2;
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    close(ready[0]);
    setsid();
    _exit(ShowWindow(ready[1]));
  }
  close(ready[1]);
  char ok = 0;
  pollfd p{ready[0], POLLIN, 0};
  if (poll(&p, 1, 10000) > 0) (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  WriteRecord(argc, argv, input, ok ? child : 0);
  return exit_code;
}
