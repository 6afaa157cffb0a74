// zelt-demo-shot: the demo's screenshots of an X display (its Xvfb, or the user's display).
//
//   zelt-demo-shot [--wait-for TITLE] [--timeout SECONDS] [--list] OUT.png
//
// Connects to $DISPLAY. With --wait-for it first waits (default 20 s) until a window whose title
// contains TITLE is mapped, and then saves that window's area; otherwise the whole screen.
// --list prints the titles of the mapped windows instead. Exit status 0 when the picture was
// written, 1 when the window did not appear, 2 for a wrong command line or no display.
#include <png.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Area {
  int16_t x = 0, y = 0;
  uint16_t width = 0, height = 0;
};

std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
  auto cookie = xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
      xcb_get_property_reply(c, cookie, nullptr), &free);
  if (!reply) return "";
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Found {
  std::string title;
  Area area;
};

// Mapped windows with a title, down to a few levels (a window manager adds a frame level),
// with their areas in root coordinates.
void Walk(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, int depth, xcb_atom_t net_name,
          std::vector<Found>* out) {
  auto tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
  if (!tree) return;
  xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_window_t child = children[i];
    auto attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, child), nullptr);
    bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (!mapped) continue;
    std::string title = Property(c, child, net_name);
    if (title.empty()) title = Property(c, child, XCB_ATOM_WM_NAME);
    if (!title.empty()) {
      auto geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr);
      auto pos = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, child, root, 0, 0),
                                                 nullptr);
      if (geo && pos) out->push_back({title, {pos->dst_x, pos->dst_y, geo->width, geo->height}});
      free(geo);
      free(pos);
    }
    if (depth < 3) Walk(c, root, child, depth + 1, net_name, out);
  }
  free(tree);
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-demo-shot [--wait-for TITLE] [--timeout SECONDS] [--list] OUT.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string wait_for, out;
  int timeout = 20;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      Usage();
      return 0;
    }
    if (a == "--wait-for" && i + 1 < argc) {
      wait_for = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout = std::atoi(argv[++i]);
    } else if (a == "--list") {
      list = true;
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  if (out.empty() && !list) return Usage();
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "zelt-demo-shot: cannot open display %s\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY not set)");
    return 2;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  const xcb_atom_t net_name = Atom(c, "_NET_WM_NAME");

  Area area{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  for (;;) {
    std::vector<Found> windows;
    Walk(c, screen->root, screen->root, 0, net_name, &windows);
    if (list) {
      for (const auto& w : windows)
        std::printf("%s (%dx%d+%d+%d)\n", w.title.c_str(), w.area.width, w.area.height, w.area.x,
                    w.area.y);
      xcb_disconnect(c);
      return 0;
    }
    if (wait_for.empty()) break;
    bool found = false;
    for (const auto& w : windows) {
      if (w.title.find(wait_for) != std::string::npos) {
        area = w.area;
        found = true;
        break;
      }
    }
    if (found) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "zelt-demo-shot: no window titled \"%s\" within %d s\n",
                   wait_for.c_str(), timeout);
      xcb_disconnect(c);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Clip to the screen: a window may reach past its edge.
  if (area.x < 0) area.x = 0;
  if (area.y < 0) area.y = 0;
  area.width = static_cast<uint16_t>(std::min<int>(area.width, screen->width_in_pixels - area.x));
  area.height =
      static_cast<uint16_t>(std::min<int>(area.height, screen->height_in_pixels - area.y));
  // Give a window that just appeared a moment to paint.
  if (!wait_for.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));

  auto image = xcb_get_image_reply(c,
                                   xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, area.x,
                                                 area.y, area.width, area.height, ~0u),
                                   nullptr);
  if (!image || (image->depth != 24 && image->depth != 32)) {
    std::fprintf(stderr, "zelt-demo-shot: cannot read the screen (depth 24 or 32 needed)\n");
    free(image);
    xcb_disconnect(c);
    return 2;
  }
  // 24- and 32-bit Z pixmaps come as 4 bytes per pixel, blue first, on every server we meet.
  const uint8_t* data = xcb_get_image_data(image);
  const size_t pixels = static_cast<size_t>(area.width) * area.height;
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0;
       i < pixels && i * 4 + 2 < static_cast<size_t>(xcb_get_image_data_length(image)); ++i) {
    rgb[i * 3] = data[i * 4 + 2];
    rgb[i * 3 + 1] = data[i * 4 + 1];
    rgb[i * 3 + 2] = data[i * 4];
  }
  free(image);
  xcb_disconnect(c);
  if (!WritePng(out, rgb, area.width, area.height)) {
    std::fprintf(stderr, "zelt-demo-shot: cannot write %s\n", out.c_str());
    return 2;
  }
  std::printf("%s (%dx%d)\n", out.c_str(), area.width, area.height);
  return 0;
}
