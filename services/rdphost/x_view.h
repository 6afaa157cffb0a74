// One connection's view of its user's X display: which top-level windows belong to the program
// the connection started (by the X client's process, through the X-Resource extension, and the
// program's process tree), their geometry, title and icon, their damaged pixels read through
// shared memory from the window's own storage (Composite redirection, so a covered window still
// reads as itself), and input injected with XTest after the host sets the X focus itself (the
// session has no window manager). Owned and called by one connection thread; the Display is
// that thread's alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/rdphost/window_orders.h"

// The Xlib types used here, declared as Xlib does, so including this header does not bring
// Xlib's macros (Success, None, Status...) into other units.
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
typedef unsigned long Atom;

namespace zelt::rdphost {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};
Rect Intersect(const Rect& a, const Rect& b);
Rect Union(const Rect& a, const Rect& b);

// What the view reports to its connection, in desktop coordinates.
class ViewSink {
 public:
  virtual ~ViewSink() = default;
  virtual void WindowChanged(const WindowState& window, bool is_new) = 0;
  virtual void WindowGone(uint32_t id) = 0;
  virtual void WindowIcon(uint32_t id, uint32_t width, uint32_t height,
                          const std::vector<uint32_t>& argb) = 0;
  // 32-bit BGRX pixels, top-down rows of `stride` bytes.
  virtual void Pixels(const Rect& where, const uint8_t* data, size_t stride) = 0;
};

// Once per process, before any thread opens a display: Xlib thread support, and an error handler
// that shrugs at windows that went away between an event and a request.
void PrepareXlib();

class XView {
 public:
  XView() = default;
  ~XView();
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  // Connects with the session's cookie; `owner_uid` owns the shared memory the server attaches.
  bool Open(const std::string& display, const std::vector<uint8_t>& cookie, uid_t owner_uid,
            std::string* why);
  int fd() const;
  int screen_width() const { return screen_width_; }
  int screen_height() const { return screen_height_; }
  // Windows of this process and its descendants are the connection's.
  void SetProgram(pid_t pid);
  // Pixels outside this rectangle are never sent (the client's desktop).
  void SetDesktop(int width, int height) { desktop_ = {0, 0, width, height}; }

  // Handles every queued X event, then reads and reports the damaged pixels.
  void Pump(ViewSink* sink);
  // Events Xlib has read but Pump has not handled yet.
  bool HasQueuedEvents() const;
  // Reports every window and all of its pixels again (a client refresh).
  void Refresh(ViewSink* sink);

  void Key(uint8_t scancode, bool extended, bool down);
  void Unicode(uint16_t code, bool down);
  void Mouse(uint16_t flags, int x, int y);
  void Activate(uint32_t id);
  void Move(uint32_t id, int left, int top, int right, int bottom);
  void SysCommand(uint32_t id, uint16_t command, ViewSink* sink);

  // Windows the client shows (hidden ones do not keep a program's connection open).
  size_t window_count() const;
  bool had_windows() const { return had_windows_; }

 private:
  struct Tracked {
    WindowState state;
    unsigned long damage = 0;
    Rect dirty;  // window coordinates
    bool override_redirect = false;
    bool minimized = false;
    bool visible = true;  // unmapped windows stay known to the client, hidden
  };

  bool Ours(Window w);
  void Track(Window w, ViewSink* sink);
  void Forget(Window w, ViewSink* sink);
  void ReadState(Window w, Tracked* t);
  void SendIcon(Window w, ViewSink* sink);
  void Capture(Window w, Tracked* t, ViewSink* sink);
  void Focus(Window w);
  void SetVisible(Window w, bool visible, ViewSink* sink);
  uint32_t OwnerFor(Window w, bool override_redirect);
  Window WindowAt(int x, int y) const;
  unsigned KeycodeForName(const char* name) const;

  Display* dpy_ = nullptr;
  Window root_ = 0;
  int screen_width_ = 0, screen_height_ = 0;
  int damage_event_ = 0, damage_error_ = 0;
  bool have_xres_ = false;
  pid_t program_ = 0;
  Rect desktop_{0, 0, 0, 0};
  std::map<Window, Tracked> windows_;
  std::vector<Window> stacking_;  // bottom to top, ours only
  bool had_windows_ = false;
  std::map<std::string, unsigned> keycodes_;  // XKB key name -> keycode of this display
  unsigned scratch_keycode_ = 0;              // a keycode without symbols, for unicode input
  std::vector<bool> keys_down_ = std::vector<bool>(256, false);
  Window focus_ = 0;
  // Shared memory for captures: one segment of the screen's size.
  int shm_id_ = -1;
  void* shm_addr_ = nullptr;
  unsigned long shm_seg_ = 0;
  bool shm_ok_ = false;
  std::map<std::string, Atom> atoms_;
  Atom Intern(const char* name);
};

}  // namespace zelt::rdphost
