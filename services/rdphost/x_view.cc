/*
 * Shows one program's windows from a user's X server to a remote client, and feeds the client's
 * input back into that server. Open connects with the session cookie, redirects every top-level
 * window off-screen through Composite, and learns the keymap. SetProgram picks the process whose
 * windows, and those of its descendants, are followed. After that, Pump runs whenever fd() is
 * readable or HasQueuedEvents() is true: it turns X events into window changes and damage, then
 * sends the damaged pixels to the ViewSink. windows_, stacking_ (bottom to top, last is topmost)
 * and focus_ are shared by the event, input and command methods, and most of those use the display
 * without checking that Open succeeded.
 */
#include "services/rdphost/x_view.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "services/rdphost/scancode_names.h"

namespace zelt::rdphost {
namespace {

// XSetAuthorization is process-wide: connections that open displays take turns.
std::mutex auth_mutex;

// The command name in parentheses may itself hold spaces or ')', so parsing starts after the last
// ')': "1234 (my app) S 1200 ..." yields state 'S' and parent 1200. A vanished process or an
// unreadable line gives 0, and that ends the ancestry walk in Ours.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// Pointer flags of the client's input events; Mouse maps them to X buttons, and a wheel flag takes
// precedence over motion and buttons.
constexpr uint16_t kPtrMove = 0x0800, kPtrDown = 0x8000, kPtrButton1 = 0x1000, kPtrButton2 = 0x2000,
                   kPtrButton3 = 0x4000, kPtrWheel = 0x0200, kPtrHWheel = 0x0400,
                   kPtrWheelNegative = 0x0100;

}  // namespace

// Rectangles are half-open, so edges that only touch do not overlap: {0,0,10,10} and {10,0,5,5}
// give x1 = x0 = 10, which is empty. {0,0,10,10} and {5,5,10,10} give {5,5,5,5}.
Rect Intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Bounding box, with an empty rectangle as identity, so a cleared dirty area merged with a damage
// area becomes exactly that area. For example, {0,0,10,10} and {20,5,5,5} give {0,0,25,10}.
Rect Union(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// XInitThreads has to precede every other Xlib call in the process. A handler that returns 0 makes
// asynchronous errors harmless, where Xlib's default handler would exit; windows often vanish
// between an event and the queries about them.
void PrepareXlib() {
  XInitThreads();
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XView::~XView() {
  if (!dpy_) return;
  // The server detaches, and XSync waits until it has, before the local detach; the segment was
  // already marked for removal in Open, so it is freed once both sides are gone.
  if (shm_ok_) {
    XShmSegmentInfo info{shm_seg_, shm_id_, static_cast<char*>(shm_addr_), False};
    XShmDetach(dpy_, &info);
    XSync(dpy_, False);
  }
  XCloseDisplay(dpy_);
  if (shm_addr_) shmdt(shm_addr_);
}

// Caches atoms so the property events in Pump do not cost a round trip to the server for each
// name.
Atom XView::Intern(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  Atom a = XInternAtom(dpy_, name, False);
  atoms_[name] = a;
  return a;
}

bool XView::Open(const std::string& display, const std::vector<uint8_t>& cookie, uid_t owner_uid,
                 std::string* why) {
  {
    // The authorization is cleared straight after the open, under the same lock, so no other
    // connection's XOpenDisplay uses this cookie.
    std::lock_guard<std::mutex> lock(auth_mutex);
    static char kName[] = "MIT-MAGIC-COOKIE-1";
    XSetAuthorization(kName, static_cast<int>(sizeof kName - 1),
                      reinterpret_cast<char*>(const_cast<uint8_t*>(cookie.data())),
                      static_cast<int>(cookie.size()));
    dpy_ = XOpenDisplay(display.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
  }
  if (!dpy_) return *why = "cannot open the session's display " + display, false;
  root_ = DefaultRootWindow(dpy_);
  screen_width_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
  screen_height_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
  desktop_ = {0, 0, screen_width_, screen_height_};
  int major = 0, minor = 0, ev = 0, err = 0;
  // Composite, Damage and XTest are needed for capture, change reports and input; XRes is
  // optional, but without it Ours finds no pid and no window is followed.
  if (!XCompositeQueryExtension(dpy_, &ev, &err) ||
      !XDamageQueryExtension(dpy_, &damage_event_, &damage_error_) ||
      !XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) {
    return *why = "the session's X server lacks Composite, Damage or XTest", false;
  }
  have_xres_ = XResQueryExtension(dpy_, &ev, &err) != 0;
  // Automatic redirection keeps each top-level window's contents in off-screen storage, so a
  // covered window can still be read. SubstructureNotifyMask reports the maps, unmaps, destroys
  // and configures of root's children.
  XCompositeRedirectSubwindows(dpy_, root_, CompositeRedirectAutomatic);
  XSelectInput(dpy_, root_, SubstructureNotifyMask);

  // Key names of this display's keymap.
  if (XkbDescPtr kb = XkbGetMap(dpy_, XkbAllClientInfoMask, XkbUseCoreKbd)) {
    if (XkbGetNames(dpy_, XkbKeyNamesMask, kb) == Success && kb->names && kb->names->keys) {
      // The first keycode found for each name wins. The scratch keycode is the first one above 8
      // that has no key groups; Unicode rebinds it.
      for (int kc = kb->min_key_code; kc <= kb->max_key_code; ++kc) {
        std::string name(kb->names->keys[kc].name, strnlen(kb->names->keys[kc].name, 4));
        if (!name.empty() && !keycodes_.count(name)) keycodes_[name] = static_cast<unsigned>(kc);
        if (!scratch_keycode_ && kc > 8 && XkbKeyNumGroups(kb, kc) == 0) {
          scratch_keycode_ = static_cast<unsigned>(kc);
        }
      }
    }
    XkbFreeKeyboard(kb, 0, True);
  }

  // Shared memory the X server (running as the user) attaches; owned by the user, mode 0600,
  // removed once both sides hold it.
  if (XShmQueryExtension(dpy_)) {
    // Sized for the whole screen at 4 bytes per pixel, so any capture clipped to the desktop fits
    // in it.
    size_t bytes = static_cast<size_t>(screen_width_) * screen_height_ * 4;
    shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_id_ >= 0) {
      struct shmid_ds ds;
      if (shmctl(shm_id_, IPC_STAT, &ds) == 0) {
        // The segment is handed to the user, so the X server, which runs as the user, can attach
        // it despite mode 0600.
        ds.shm_perm.uid = owner_uid;
        shmctl(shm_id_, IPC_SET, &ds);
      }
      shm_addr_ = shmat(shm_id_, nullptr, 0);
      if (shm_addr_ == reinterpret_cast<void*>(-1)) shm_addr_ = nullptr;
      if (shm_addr_) {
        XShmSegmentInfo info{0, shm_id_, static_cast<char*>(shm_addr_), False};
        shm_ok_ = XShmAttach(dpy_, &info) != 0;
        XSync(dpy_, False);
        shm_seg_ = info.shmseg;
      }
      // Marked for removal at once: it stays as long as someone is attached and disappears after
      // the last detach. When shmat or XShmAttach fails, shm_ok_ stays false and Capture falls
      // back to XGetImage.
      shmctl(shm_id_, IPC_RMID, nullptr);
    }
  }
  XSync(dpy_, False);
  return true;
}

// Events Xlib has already read into its buffer do not make the socket readable, so a caller
// waiting only on fd() could leave them stranded.
bool XView::HasQueuedEvents() const { return dpy_ && XEventsQueued(dpy_, QueuedAlready) > 0; }

int XView::fd() const { return dpy_ ? ConnectionNumber(dpy_) : -1; }

// Without a sink nothing reaches the client here; Refresh is what later reports every tracked
// window.
void XView::SetProgram(pid_t pid) {
  program_ = pid;
  // Windows the program mapped before the view knew it (a second connection, a fast program).
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy_, root_, &root_ret, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable) {
        Track(children[i], nullptr);
      }
    }
    if (children) XFree(children);
  }
}

// The pid comes from the X client that created the window, via XRes. It walks up parents at most
// 64 levels, stopping at pid 1 or 0, so the program's children and grandchildren count as its own.
bool XView::Ours(Window w) {
  if (program_ <= 0) return false;
  pid_t pid = 0;
  if (have_xres_) {
    XResClientIdSpec wanted{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy_, 1, &wanted, &count, &ids) == Success) {
      for (long i = 0; i < count; ++i) {
        pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) pid = p;
      }
      XResClientIdsDestroy(count, ids);
    }
  }
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == program_) return true;
    pid = ParentOf(pid);
  }
  return false;
}

// Fills in geometry, title, owner, styles and show state. _NET_WM_NAME is read up to 256 longs
// (1024 bytes); when it is missing, WM_NAME is used. The owner depends on the current windows_,
// focus_ and stacking_, so it reflects the moment of reading.
void XView::ReadState(Window w, Tracked* t) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy_, w, &attrs)) return;
  t->state.x = attrs.x;
  t->state.y = attrs.y;
  t->state.width = static_cast<uint32_t>(attrs.width);
  t->state.height = static_cast<uint32_t>(attrs.height);
  t->override_redirect = attrs.override_redirect;
  // Title: the UTF-8 name when there is one, else the old one.
  std::string title;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, w, Intern("_NET_WM_NAME"), 0, 256, False, Intern("UTF8_STRING"),
                         &type, &format, &items, &after, &data) == Success &&
      data) {
    if (format == 8) title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(dpy_, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  t->state.title = title;
  t->state.owner = OwnerFor(w, t->override_redirect);
  if (t->override_redirect) {
    // Menus, lists and tips: no frame, never in the task bar, above everything of the program.
    t->state.style = kWsPopup;
    t->state.ex_style = kWsExToolWindow | kWsExTopmost;
  } else if (t->state.owner) {
    // A dialog: a caption of its own, but it lives and dies with its owner and has no task
    // bar entry.
    t->state.style = kWsPopup | kWsCaption | kWsSysMenu;
    t->state.ex_style = kWsExDlgModalFrame | kWsExWindowEdge;
  } else {
    // An ordinary top-level window: framed, resizable, with a task bar entry.
    t->state.style =
        kWsCaption | kWsThickFrame | kWsSysMenu | 0x00030000 /* minimize and maximize boxes */;
    t->state.ex_style = kWsExAppWindow;
  }
  if (t->visible) t->state.style |= kWsVisible;
  // Hidden takes precedence over minimized.
  t->state.show = !t->visible ? kShowHide : t->minimized ? kShowMinimized : kShowNormal;
}

// A transient-for hint counts only when it names another tracked window; apart from that, only
// override-redirect windows get an owner. For example, a menu that opens with no focus, while
// stacking_ is [A, B] and both are visible ordinary windows, is owned by B.
uint32_t XView::OwnerFor(Window w, bool override_redirect) {
  Window owner = 0;
  if (XGetTransientForHint(dpy_, w, &owner) && owner != w && windows_.count(owner)) {
    return static_cast<uint32_t>(owner);
  }
  if (!override_redirect) return 0;
  // A menu names no owner: it belongs to the window that has the focus, else the topmost
  // ordinary window of the program.
  if (focus_ && focus_ != w && windows_.count(focus_)) return static_cast<uint32_t>(focus_);
  for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
    const Tracked& t = windows_.at(*it);
    if (*it != w && !t.override_redirect && t.visible) return static_cast<uint32_t>(*it);
  }
  return 0;
}

// Counts only visible windows; hidden ones are still tracked.
size_t XView::window_count() const {
  size_t n = 0;
  for (const auto& [w, t] : windows_) n += t.visible ? 1 : 0;
  return n;
}

// Does nothing for untracked windows and for no change. Hiding clears dirty so nothing hidden is
// captured; a shown ordinary window takes the focus, and hiding the focused one passes it to the
// topmost visible ordinary window.
void XView::SetVisible(Window w, bool visible, ViewSink* sink) {
  auto it = windows_.find(w);
  if (it == windows_.end() || it->second.visible == visible) return;
  Tracked& t = it->second;
  t.visible = visible;
  if (visible) {
    ReadState(w, &t);  // a menu shown again may sit elsewhere, for another owner
    t.dirty = {0, 0, static_cast<int>(t.state.width), static_cast<int>(t.state.height)};
  } else {
    t.state.style &= ~kWsVisible;
    t.state.show = kShowHide;
    t.dirty = {};
  }
  sink->WindowChanged(t.state, false);
  if (visible && !t.override_redirect) {
    Focus(w);
  } else if (!visible && focus_ == w) {
    focus_ = 0;
    for (auto s = stacking_.rbegin(); s != stacking_.rend(); ++s) {
      if (windows_.at(*s).visible && !windows_.at(*s).override_redirect) {
        Focus(*s);
        break;
      }
    }
  }
}

// Zero-sized windows are not recorded, so a later MapNotify tries again. Damage in NonEmpty mode
// reports once until Pump subtracts it. The window's own StructureNotify duplicates root's, which
// is why Pump checks the event window. The whole window is marked dirty for its first capture.
void XView::Track(Window w, ViewSink* sink) {
  if (windows_.count(w) || !Ours(w)) return;
  Tracked t;
  t.state.id = static_cast<uint32_t>(w);
  ReadState(w, &t);
  if (t.state.width == 0 || t.state.height == 0) return;
  t.damage = XDamageCreate(dpy_, w, XDamageReportNonEmpty);
  XSelectInput(dpy_, w, PropertyChangeMask | StructureNotifyMask);
  t.dirty = {0, 0, static_cast<int>(t.state.width), static_cast<int>(t.state.height)};
  windows_[w] = t;
  stacking_.push_back(w);
  had_windows_ = true;
  if (sink) {
    sink->WindowChanged(t.state, true);
    SendIcon(w, sink);
  }
  if (!t.override_redirect) Focus(w);
}

// Owned windows are removed recursively. Focus moves on when the focused window went, either here
// or in the recursion.
void XView::Forget(Window w, ViewSink* sink) {
  auto it = windows_.find(w);
  if (it == windows_.end()) return;
  if (it->second.damage) XDamageDestroy(dpy_, it->second.damage);
  windows_.erase(it);
  stacking_.erase(std::remove(stacking_.begin(), stacking_.end(), w), stacking_.end());
  if (sink) sink->WindowGone(static_cast<uint32_t>(w));
  // What the window owned goes with it, as on the client's own desktop (erased first, so owner
  // hints that form a loop end here).
  std::vector<Window> owned;
  for (const auto& [other, t] : windows_) {
    if (t.state.owner == static_cast<uint32_t>(w)) owned.push_back(other);
  }
  for (Window o : owned) Forget(o, sink);
  if (focus_ == w || (focus_ && !windows_.count(focus_))) {
    focus_ = 0;
    for (auto s = stacking_.rbegin(); s != stacking_.rend(); ++s) {
      const Tracked& t = windows_.at(*s);
      if (t.visible && !t.override_redirect) {
        Focus(*s);
        break;
      }
    }
  }
}

void XView::SendIcon(Window w, ViewSink* sink) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // At most 256x256 plus headers; the property is a list of (width, height, pixels...).
  if (XGetWindowProperty(dpy_, w, Intern("_NET_WM_ICON"), 0, 2 + 256 * 256, False, XA_CARDINAL,
                         &type, &format, &items, &after, &data) != Success ||
      !data) {
    return;
  }
  // Format-32 items arrive as longs, so on 64-bit hosts each pixel is read from a long and cut to
  // 32 bits.
  const auto* v = reinterpret_cast<const unsigned long*>(data);  // Xlib widens to long
  // The largest icon up to 64x64 (the client shows small icons; bigger ones would only cost).
  size_t best = items, best_area = 0;
  // Parsing stops at the first entry that is malformed or runs past the data. With entries of
  // 16x16, 48x48 and 128x128, 48x48 wins with area 2304; best == items means none qualified, and
  // nothing is sent.
  for (size_t at = 0; format == 32 && at + 2 <= items;) {
    unsigned long iw = v[at], ih = v[at + 1];
    if (iw == 0 || ih == 0 || iw > 256 || ih > 256 || at + 2 + iw * ih > items) break;
    if (iw <= 64 && ih <= 64 && iw * ih > best_area) best = at, best_area = iw * ih;
    at += 2 + iw * ih;
  }
  if (best < items) {
    uint32_t iw = static_cast<uint32_t>(v[best]), ih = static_cast<uint32_t>(v[best + 1]);
    std::vector<uint32_t> argb(static_cast<size_t>(iw) * ih);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<uint32_t>(v[best + 2 + i]);
    sink->WindowIcon(static_cast<uint32_t>(w), iw, ih, argb);
  }
  XFree(data);
}

// Dirty is relative to the window. It is moved to desktop coordinates, clipped to the window and
// the desktop, then made relative again. Example: a 100x50 window at (-20,10), fully dirty, gives
// on_desktop {0,10,80,50}, rx 20, ry 0. Dirty is cleared first, so damage while hidden or
// minimized is dropped.
void XView::Capture(Window w, Tracked* t, ViewSink* sink) {
  Rect dirty = t->dirty;
  t->dirty = {};
  if (t->minimized || !t->visible) return;
  Rect window{t->state.x, t->state.y, static_cast<int>(t->state.width),
              static_cast<int>(t->state.height)};
  Rect on_desktop = Intersect({window.x + dirty.x, window.y + dirty.y, dirty.width, dirty.height},
                              Intersect(window, desktop_));
  if (on_desktop.empty()) return;
  int rx = on_desktop.x - window.x, ry = on_desktop.y - window.y;
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy_, w, &attrs)) return;
  if (shm_ok_ && on_desktop.width <= screen_width_ && on_desktop.height <= screen_height_) {
    XShmSegmentInfo info{shm_seg_, shm_id_, static_cast<char*>(shm_addr_), False};
    XImage* image = XShmCreateImage(dpy_, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap,
                                    static_cast<char*>(shm_addr_), &info,
                                    static_cast<unsigned>(on_desktop.width),
                                    static_cast<unsigned>(on_desktop.height));
    if (!image) return;
    // Only 32-bit pixels are passed on; other depths are skipped on both paths.
    bool ok = image->bits_per_pixel == 32 && XShmGetImage(dpy_, w, image, rx, ry, AllPlanes);
    if (ok) {
      sink->Pixels(on_desktop, reinterpret_cast<uint8_t*>(image->data),
                   static_cast<size_t>(image->bytes_per_line));
    }
    XDestroyImage(image);  // the header only; the segment stays
    return;
  }
  XImage* image = XGetImage(dpy_, w, rx, ry, static_cast<unsigned>(on_desktop.width),
                            static_cast<unsigned>(on_desktop.height), AllPlanes, ZPixmap);
  if (!image) return;
  if (image->bits_per_pixel == 32) {
    sink->Pixels(on_desktop, reinterpret_cast<uint8_t*>(image->data),
                 static_cast<size_t>(image->bytes_per_line));
  }
  XDestroyImage(image);
}

// Drains every queued event first, then captures, so several damage reports to one window become
// one capture.
void XView::Pump(ViewSink* sink) {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == damage_event_ + XDamageNotify) {
      auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
      auto it = windows_.find(d->drawable);
      // Subtracting all damage re-arms the NonEmpty report for the next change.
      XDamageSubtract(dpy_, d->damage, None, None);
      if (it != windows_.end()) {
        Rect area{d->area.x, d->area.y, d->area.width, d->area.height};
        it->second.dirty = Union(it->second.dirty, area);
      }
      continue;
    }
    switch (ev.type) {
      case MapNotify:
        // Structure events count only as root's substructure notices; the copy a tracked window
        // gets for its own StructureNotify selection is skipped, so nothing is handled twice.
        if (ev.xmap.event != root_) break;
        if (windows_.count(ev.xmap.window)) {
          SetVisible(ev.xmap.window, true, sink);
        } else {
          Track(ev.xmap.window, sink);
        }
        break;
      case UnmapNotify:
        // Withdrawn or iconified: the window still exists, so the client keeps it, hidden.
        if (ev.xunmap.event == root_) SetVisible(ev.xunmap.window, false, sink);
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.event == root_) Forget(ev.xdestroywindow.window, sink);
        break;
      case ConfigureNotify: {
        if (ev.xconfigure.event != root_) break;
        auto it = windows_.find(ev.xconfigure.window);
        if (it == windows_.end()) break;
        Tracked& t = it->second;
        bool resized = static_cast<uint32_t>(ev.xconfigure.width) != t.state.width ||
                       static_cast<uint32_t>(ev.xconfigure.height) != t.state.height;
        t.state.x = ev.xconfigure.x;
        t.state.y = ev.xconfigure.y;
        t.state.width = static_cast<uint32_t>(ev.xconfigure.width);
        t.state.height = static_cast<uint32_t>(ev.xconfigure.height);
        sink->WindowChanged(t.state, false);
        // The client's copy of a moved window is stale where it was uncovered: send it all.
        (void)resized;
        // Moves mark the whole window dirty, as do resizes.
        t.dirty = {0, 0, static_cast<int>(t.state.width), static_cast<int>(t.state.height)};
        break;
      }
      case PropertyNotify: {
        auto it = windows_.find(ev.xproperty.window);
        if (it == windows_.end()) break;
        if (ev.xproperty.atom == Intern("_NET_WM_NAME") || ev.xproperty.atom == XA_WM_NAME) {
          ReadState(it->first, &it->second);
          sink->WindowChanged(it->second.state, false);
        } else if (ev.xproperty.atom == Intern("_NET_WM_ICON")) {
          SendIcon(it->first, sink);
        }
        break;
      }
      default:
        break;
    }
  }
  // Bottom to top, so an upper window's pixels reach the sink after those it covers. windows_ and
  // stacking_ hold the same windows, so operator[] adds nothing here.
  for (Window w : stacking_) {
    Tracked& t = windows_[w];
    if (!t.dirty.empty()) Capture(w, &t, sink);
  }
  XFlush(dpy_);
}

// Repeats every window's state and marks visible ones fully dirty; the pixels follow on the next
// Pump.
void XView::Refresh(ViewSink* sink) {
  for (Window w : stacking_) {
    Tracked& t = windows_[w];
    sink->WindowChanged(t.state, false);
    if (t.visible) {
      t.dirty = {0, 0, static_cast<int>(t.state.width), static_cast<int>(t.state.height)};
    }
  }
}

// Ignores untracked windows. Raising and moving the window to the end of stacking_ keeps that list
// in step with the server's order.
void XView::Focus(Window w) {
  if (!windows_.count(w)) return;
  XRaiseWindow(dpy_, w);
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  focus_ = w;
  stacking_.erase(std::remove(stacking_.begin(), stacking_.end(), w), stacking_.end());
  stacking_.push_back(w);
}

// Topmost first, skipping hidden and minimized windows; 0 when none covers the point.
Window XView::WindowAt(int x, int y) const {
  for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
    const Tracked& t = windows_.at(*it);
    if (t.minimized || !t.visible) continue;
    Rect r{t.state.x, t.state.y, static_cast<int>(t.state.width), static_cast<int>(t.state.height)};
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return *it;
  }
  return 0;
}

// 0 means no key, also for a null name.
unsigned XView::KeycodeForName(const char* name) const {
  if (!name) return 0;
  auto it = keycodes_.find(name);
  return it == keycodes_.end() ? 0 : it->second;
}

// The scancode becomes an XKB key name, then this display's keycode. keys_down_ is indexed by
// keycode, hence the 255 limit. Two presses of keycode 38 without a release send release then
// press; a release of a key that is not down is dropped.
void XView::Key(uint8_t scancode, bool extended, bool down) {
  unsigned kc = KeycodeForName(XkbNameOfScancode(scancode, extended));
  if (!kc || kc > 255) return;
  // A press of a key that is down is the client's key repeat (or a release it folded into
  // one): the X server ignores a second press, so the key goes up first.
  if (down && keys_down_[kc]) XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
  if (!down && !keys_down_[kc]) return;
  keys_down_[kc] = down;
  XTestFakeKeyEvent(dpy_, kc, down ? True : False, CurrentTime);
  XFlush(dpy_);
}

// Surrogate halves are dropped, since one alone names no character. Codes below 0x100 are their
// own keysym and others use the 0x01000000 Unicode form: 0xE9 stays 0xE9, 0x20AC becomes
// 0x010020AC.
void XView::Unicode(uint16_t code, bool down) {
  if (!scratch_keycode_ || (code >= 0xD800 && code <= 0xDFFF)) return;
  KeySym sym = code < 0x100 ? code : 0x01000000 | code;
  if (code == '\r' || code == '\n') sym = XK_Return;
  if (code == '\b') sym = XK_BackSpace;
  if (code == '\t') sym = XK_Tab;
  if (down) {
    // The symbol on both levels of a spare key, so no modifier state changes what it types.
    KeySym both[2] = {sym, sym};
    // Rebound only on the press; XSync makes the new mapping take effect before the fake press,
    // and the release goes to the same key.
    XChangeKeyboardMapping(dpy_, static_cast<int>(scratch_keycode_), 2, both, 1);
    XSync(dpy_, False);
  }
  XTestFakeKeyEvent(dpy_, scratch_keycode_, down ? True : False, CurrentTime);
  XFlush(dpy_);
}

// The position is clamped to the screen. A wheel flag sends one press and release of button 4 or 5
// (vertical) or 7 or 6 (horizontal), without moving the pointer.
void XView::Mouse(uint16_t flags, int x, int y) {
  x = std::clamp(x, 0, screen_width_ - 1);
  y = std::clamp(y, 0, screen_height_ - 1);
  if (flags & (kPtrWheel | kPtrHWheel)) {
    bool negative = flags & kPtrWheelNegative;
    unsigned button = (flags & kPtrWheel) ? (negative ? 5 : 4) : (negative ? 6 : 7);
    XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    XFlush(dpy_);
    return;
  }
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
  // The client's second and third buttons swap places here: a client button 2 becomes X button 3,
  // and button 3 becomes 2.
  unsigned button = (flags & kPtrButton1)   ? 1
                    : (flags & kPtrButton2) ? 3
                    : (flags & kPtrButton3) ? 2
                                            : 0;
  if (button) {
    bool down = flags & kPtrDown;
    if (down) {
      Window w = WindowAt(x, y);
      // Pressing on another ordinary window focuses and raises it before the click, so the program
      // sees the click after the focus change.
      if (w && w != focus_ && !windows_[w].override_redirect) Focus(w);
    }
    XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime);
  }
  (void)kPtrMove;
  XFlush(dpy_);
}

// Override-redirect windows are never focused this way.
void XView::Activate(uint32_t id) {
  if (windows_.count(id) && !windows_[id].override_redirect) Focus(id);
}

// Right and bottom are exclusive, and each side is capped at 8192: left 100, right 900 gives width
// 800. The result comes back as a ConfigureNotify, which Pump reports.
void XView::Move(uint32_t id, int left, int top, int right, int bottom) {
  auto it = windows_.find(id);
  if (it == windows_.end() || right <= left || bottom <= top) return;
  int w = std::min(right - left, 8192), h = std::min(bottom - top, 8192);
  XMoveResizeWindow(dpy_, id, left, top, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(dpy_);
}

void XView::SysCommand(uint32_t id, uint16_t command, ViewSink* sink) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  Tracked& t = it->second;
  switch (command) {
    // Programs that list WM_DELETE_WINDOW get the close request. For all others XKillClient drops
    // the whole X connection of the client that owns the window.
    case 0xF060: {  // close: ask politely when the program takes part in the protocol
      Atom protocols = Intern("WM_PROTOCOLS"), del = Intern("WM_DELETE_WINDOW");
      Atom* list = nullptr;
      int n = 0;
      bool polite = false;
      if (XGetWMProtocols(dpy_, id, &list, &n)) {
        for (int i = 0; i < n; ++i) polite = polite || list[i] == del;
        XFree(list);
      }
      if (polite) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = id;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(del);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, id, False, NoEventMask, &ev);
      } else {
        XKillClient(dpy_, id);
      }
      break;
    }
    case 0xF020:  // minimize: the X window stays mapped; only the client hides it
      t.minimized = true;
      t.state.show = kShowMinimized;
      sink->WindowChanged(t.state, false);
      break;
    // Captures were skipped and cleared while the window was minimized, so the whole window is
    // marked dirty again.
    case 0xF120:  // restore
      t.minimized = false;
      t.state.show = kShowNormal;
      sink->WindowChanged(t.state, false);
      t.dirty = {0, 0, static_cast<int>(t.state.width), static_cast<int>(t.state.height)};
      Focus(id);
      break;
    // Only resizes the window; the client learns the new geometry from the ConfigureNotify that
    // follows.
    case 0xF030:  // maximize: the client's desktop
      XMoveResizeWindow(dpy_, id, 0, 0, static_cast<unsigned>(desktop_.width),
                        static_cast<unsigned>(desktop_.height));
      break;
    default:
      break;
  }
  XFlush(dpy_);
}

}  // namespace zelt::rdphost
