#include "platform/x11_windows.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zelt::platform {
namespace {

// More windows than any desktop shows; a display that lists more is cut there.
constexpr std::uint32_t kMaxWindows = 4096;
// Longest title or class read, in 32-bit units.
constexpr std::uint32_t kMaxTextUnits = 1024;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// One connection with one deadline for all its replies. xcb would block for ever on a display
// that stopped answering, so every reply is polled for.
class Display {
 public:
  explicit Display(int timeout_ms)
      : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    int screen_number = 0;
    conn_ = xcb_connect(name, &screen_number);
    if (conn_ == nullptr || xcb_connection_has_error(conn_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
    if (it.rem > 0) root_ = it.data->root;
  }
  ~Display() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return root_ != 0 && !failed_; }
  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return root_; }

  // The reply to request `sequence`, or null (an error reply, a lost display, or time out;
  // the last two end the whole listing).
  template <class T>
  Reply<T> Wait(unsigned int sequence) {
    if (!ok()) return nullptr;
    if (!flushed_) {
      flushed_ = true;
      if (xcb_flush(conn_) <= 0) {
        failed_ = true;
        return nullptr;
      }
    }
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(conn_, sequence, &reply, &error) != 0) {
        std::free(error);
        return Reply<T>(static_cast<T*>(reply));
      }
      if (xcb_connection_has_error(conn_)) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline_ - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
    failed_ = true;
    return nullptr;
  }

  // Requests sent after the first Wait need another flush.
  void Sent() { flushed_ = false; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  bool flushed_ = false;
  bool failed_ = false;
};

struct Atoms {
  xcb_atom_t client_list_stacking = XCB_ATOM_NONE;
  xcb_atom_t client_list = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

Atoms InternAtoms(Display& display) {
  const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_NAME",
                         "_NET_WM_PID", "UTF8_STRING"};
  xcb_intern_atom_cookie_t cookies[5];
  for (int i = 0; i < 5; ++i) {
    cookies[i] =
        xcb_intern_atom(display.conn(), 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  }
  display.Sent();
  xcb_atom_t values[5] = {};
  for (int i = 0; i < 5; ++i) {
    Reply<xcb_intern_atom_reply_t> r = display.Wait<xcb_intern_atom_reply_t>(cookies[i].sequence);
    if (r) values[i] = r->atom;
  }
  return Atoms{values[0], values[1], values[2], values[3], values[4]};
}

xcb_get_property_cookie_t AskProperty(Display& display, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t units) {
  return xcb_get_property(display.conn(), 0, window, property, type, 0, units);
}

std::vector<xcb_window_t> WindowList(Display& display, xcb_atom_t property) {
  std::vector<xcb_window_t> windows;
  if (property == XCB_ATOM_NONE) return windows;
  xcb_get_property_cookie_t cookie =
      AskProperty(display, display.root(), property, XCB_ATOM_WINDOW, kMaxWindows);
  display.Sent();
  Reply<xcb_get_property_reply_t> r = display.Wait<xcb_get_property_reply_t>(cookie.sequence);
  if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32) return windows;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
  int count = xcb_get_property_value_length(r.get()) / 4;
  windows.assign(ids, ids + count);
  return windows;
}

std::vector<xcb_window_t> RootChildren(Display& display) {
  xcb_query_tree_cookie_t cookie = xcb_query_tree(display.conn(), display.root());
  display.Sent();
  Reply<xcb_query_tree_reply_t> r = display.Wait<xcb_query_tree_reply_t>(cookie.sequence);
  std::vector<xcb_window_t> windows;
  if (!r) return windows;
  const xcb_window_t* ids = xcb_query_tree_children(r.get());
  int count = xcb_query_tree_children_length(r.get());
  if (count > static_cast<int>(kMaxWindows)) count = kMaxWindows;
  windows.assign(ids, ids + count);
  return windows;
}

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The value of an 8-bit property as text, up to its first NUL.
std::string PropertyText(const xcb_get_property_reply_t* r) {
  if (r == nullptr || r->format != 8) return "";
  const char* value = static_cast<const char*>(xcb_get_property_value(r));
  int length = xcb_get_property_value_length(r);
  std::string text(value, static_cast<size_t>(length));
  return text.substr(0, text.find('\0'));
}

}  // namespace

std::vector<TopLevelWindow> ListTopLevelWindows(int timeout_ms) {
  std::vector<TopLevelWindow> result;
  Display display(timeout_ms);
  if (!display.ok()) return result;
  Atoms atoms = InternAtoms(display);
  if (!display.ok()) return result;

  // Stacking lists and the tree run bottom to top, the client list oldest first: reversed,
  // the first window is the one FindWindowW would meet first.
  std::vector<xcb_window_t> windows = WindowList(display, atoms.client_list_stacking);
  if (windows.empty() && display.ok()) windows = WindowList(display, atoms.client_list);
  if (windows.empty() && display.ok()) windows = RootChildren(display);
  if (!display.ok()) return result;
  std::reverse(windows.begin(), windows.end());

  struct Pending {
    xcb_window_t id;
    xcb_get_property_cookie_t net_name, name, wm_class, pid;
  };
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  for (xcb_window_t w : windows) {
    Pending p{w, {}, {}, {}, {}};
    p.net_name = AskProperty(display, w, atoms.net_wm_name, atoms.utf8_string, kMaxTextUnits);
    p.name = AskProperty(display, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxTextUnits);
    p.wm_class = AskProperty(display, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMaxTextUnits);
    p.pid = AskProperty(display, w, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 1);
    pending.push_back(p);
  }
  display.Sent();
  for (const Pending& p : pending) {
    TopLevelWindow window;
    window.id = p.id;
    auto net_name = display.Wait<xcb_get_property_reply_t>(p.net_name.sequence);
    auto name = display.Wait<xcb_get_property_reply_t>(p.name.sequence);
    auto wm_class = display.Wait<xcb_get_property_reply_t>(p.wm_class.sequence);
    auto pid = display.Wait<xcb_get_property_reply_t>(p.pid.sequence);
    if (!display.ok()) return {};
    if (net_name && net_name->type == atoms.utf8_string && net_name->value_len > 0) {
      window.title = PropertyText(net_name.get());
    } else if (name && name->type == XCB_ATOM_STRING) {
      window.title = Latin1ToUtf8(PropertyText(name.get()));
    } else if (name) {
      // UTF8_STRING or COMPOUND_TEXT: kept as it is; plain ASCII titles read right either way.
      window.title = PropertyText(name.get());
    }
    if (wm_class && wm_class->format == 8) {
      const char* value = static_cast<const char*>(xcb_get_property_value(wm_class.get()));
      std::string both(value, static_cast<size_t>(xcb_get_property_value_length(wm_class.get())));
      size_t nul = both.find('\0');
      window.res_name = both.substr(0, nul);
      if (nul != std::string::npos) {
        std::string rest = both.substr(nul + 1);
        window.res_class = rest.substr(0, rest.find('\0'));
      }
    }
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 &&
        xcb_get_property_value_length(pid.get()) >= 4) {
      window.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
    }
    result.push_back(std::move(window));
  }
  return result;
}

}  // namespace zelt::platform
