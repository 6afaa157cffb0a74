// A small X11 program the Remote Desktop host tests publish: one window of a known picture (see
// pattern.h), typed text and clicks appended to the file named by its first argument, each typed
// character also marked in the window (a dark block), F5 repaints the whole window inverted,
// F2/F3 show and hide a popup menu and F4 opens a dialog (see pattern.h), Escape or the window's
// close request ends it.
//   zelt-rdphost-pattern-app OUTPUT [TITLE [WIDTHxHEIGHT]]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/services/rdphost/pattern.h"

using namespace zelt::test;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* title = argc > 2 ? argv[2] : "Zelt Pattern";
  int width = kPatternWidth, height = kPatternHeight;
  if (argc > 3 && (std::sscanf(argv[3], "%dx%d", &width, &height) != 2 || width < 64 ||
                   height < 64 || width > 4096 || height > 4096)) {
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 3;
  int screen = DefaultScreen(dpy);
  Window w =
      XCreateSimpleWindow(dpy, RootWindow(dpy, screen), kPatternX, kPatternY,
                          static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
  XStoreName(dpy, w, title);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                  XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
  std::vector<unsigned long> icon = {16, 16};
  for (int i = 0; i < 256; ++i)
    icon.push_back(0xFF000000ul | PatternPixel(i % 16 * 20, i / 16 * 15));
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, w, &del, 1);
  XSelectInput(dpy, w, ExposureMask | KeyPressMask | ButtonPressMask);

  Visual* visual = DefaultVisual(dpy, screen);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[y * width + x] = PatternPixel(x, y, width, height);
  }
  XImage* image =
      XCreateImage(dpy, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                   static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
  // The side windows: created at once, mapped on their keys, filled on their exposures.
  auto side = [&](const SideWindow& s, bool override_redirect) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = override_redirect ? True : False;
    attrs.background_pixel = s.colour;
    attrs.event_mask = ExposureMask | KeyPressMask;
    return XCreateWindow(dpy, RootWindow(dpy, screen), kPatternX + s.dx, kPatternY + s.dy,
                         static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), 0,
                         CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  };
  Window menu = side(kMenu, true);
  Window dialog = side(kDialog, false);
  XSetTransientForHint(dpy, dialog, w);
  XStoreName(dpy, dialog, "Zelt Dialog");
  int typed = 0;
  GC gc = XCreateGC(dpy, w, 0, nullptr);
  XMapWindow(dpy, w);
  FILE* out = std::fopen(argv[1], "a");
  if (!out) return 4;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == Expose && ev.xexpose.window != w) {
      continue;  // the background colour is their whole picture
    }
    if (ev.type == Expose) {
      XPutImage(dpy, w, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
      XFlush(dpy);
    } else if (ev.type == KeyPress) {
      char text[16] = {0};
      KeySym sym = 0;
      int n = XLookupString(&ev.xkey, text, sizeof text - 1, &sym, nullptr);
      if (sym == XK_Escape) break;
      if (sym == XK_F2 || sym == XK_F3 || sym == XK_F4) {
        if (sym == XK_F2) XMapRaised(dpy, menu);
        if (sym == XK_F3) XUnmapWindow(dpy, menu);
        if (sym == XK_F4) XMapRaised(dpy, dialog);
        XFlush(dpy);
        continue;
      }
      if (sym == XK_F5) {
        for (auto& p : pixels) p ^= 0xFFFFFF;
        XPutImage(dpy, w, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XFlush(dpy);
        continue;
      }
      if (n > 0) {
        std::fwrite(text, 1, static_cast<size_t>(n), out);
        int mx = 0, my = 0;
        MarkPosition(typed++, width, height, &mx, &my);
        XSetForeground(dpy, gc, 0x202020);
        XFillRectangle(dpy, w, gc, mx, my, kMarkWidth, kMarkHeight);
        XFlush(dpy);
      }
      std::fflush(out);
    } else if (ev.type == ButtonPress) {
      std::fprintf(out, "[click %d %d]", ev.xbutton.x, ev.xbutton.y);
      std::fflush(out);
    } else if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == del) {
      break;
    }
  }
  std::fprintf(out, "[end]");
  std::fclose(out);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return 0;
}
