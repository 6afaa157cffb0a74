// End to end, as root: real xfreerdp3 and xfreerdp clients on the test's own Xvfb log in to
// zelt-rdphost as a temporary user and open a program of ours published under an alias. The
// program's window must appear as a RemoteApp window with its own pixels, take typed text and a
// click, and its end must end the client; an alias outside the allow-list and a wrong password
// must end the client without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Xlib after GoogleTest: its macros (None, Success) would break GoogleTest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/codepage.h"
#include "platform/png_writer.h"
#include "platform/registry.h"
#include "services/rdphost/app_launch.h"
#include "tests/services/rdphost/host_fixture.h"
#include "tests/services/rdphost/pattern.h"
#include "tests/support/fresh_places.h"
#include "tests/support/xvfb_display.h"

namespace zelt::test {
namespace {

struct ClientKind {
  const char* name;
  const char* program;
  // Arguments after the program for a RemoteApp `alias` on `port`.
  std::function<std::vector<std::string>(uint16_t port, const TempUser& user,
                                         const std::string& password, const std::string& alias)>
      args;
};

std::vector<std::string> Common(uint16_t port, const TempUser& user, const std::string& password) {
  return {"/v:127.0.0.1:" + std::to_string(port), "/u:" + user.name(), "/p:" + password,
          "/cert:ignore"};
}

const ClientKind kClients[] = {
    {"xfreerdp3", "xfreerdp3",
     [](uint16_t port, const TempUser& user, const std::string& password,
        const std::string& alias) {
       auto a = Common(port, user, password);
       a.push_back("/app:program:||" + alias);
       return a;
     }},
    {"xfreerdp", "xfreerdp",
     [](uint16_t port, const TempUser& user, const std::string& password,
        const std::string& alias) {
       auto a = Common(port, user, password);
       a.push_back("/app:||" + alias);
       return a;
     }},
};

bool OnPath(const std::string& program) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The pixels of a client window that differ from the program's picture.
int Mismatches(Display* dpy, const ClientWindow& w, platform::IconImage* shot = nullptr) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), w.x, w.y, static_cast<unsigned>(w.width),
                            static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
  if (!image) return -1;
  int bad = 0;
  if (shot) *shot = {w.width, w.height, {}};
  for (int y = 0; y < w.height; ++y) {
    for (int x = 0; x < w.width; ++x) {
      uint32_t p = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
      if (p != PatternPixel(x, y)) ++bad;
      if (shot) shot->argb.push_back(0xFF000000u | p);
    }
  }
  XDestroyImage(image);
  return bad;
}

void TypeOn(Display* dpy, const std::string& keysym_name) {
  KeyCode kc = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name.c_str()));
  XTestFakeKeyEvent(dpy, kc, True, CurrentTime);
  XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
  XSync(dpy, False);
}

// The host, a test display, a temporary user and the published program; the client kind is
// chosen by the test.
class RemoteAppFixture : public FreshPlaces {
 protected:
  void SetUpFor(const ClientKind& kind) {
    kind_ = &kind;
    if (geteuid() != 0) GTEST_SKIP() << "needs root (accounts, PAM, X servers run as the user)";
    if (!OnPath(kind.program)) GTEST_SKIP() << kind.program << " is not installed";
    ASSERT_TRUE(user_.ok()) << "could not create a temporary account";
    std::string why;
    ASSERT_TRUE(display_.Start(&why)) << why;
    char tmpl[] = "/tmp/zelt-rdphost-rt-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    runtime_ = tmpl;
    chmod(runtime_.c_str(), 0755);  // the users' own folders below it stay theirs
    // The PAM file the package ships, under a service name of this test's own.
    pam_service_ = "zelt-rdphost-test-" + std::to_string(getpid());
    std::filesystem::copy_file(SourceDir() + "/packaging/pam/zelt-rdphost",
                               "/etc/pam.d/" + pam_service_,
                               std::filesystem::copy_options::overwrite_existing);
    output_ = user_.home() + "/typed.txt";
    // A relative output file: each user's program writes into that user's home.
    Publish("pattern", TestBinDir() + "/zelt-rdphost-pattern-app", "typed.txt");
    ASSERT_TRUE(host_.Start({"--runtime", runtime_, "--pam-service", pam_service_,
                             "--login-failure-delay-ms", "200", "--verbose"}))
        << host_.process().Output();
    // Client windows come and go between listing and reading them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    dpy_ = XOpenDisplay(display_.name().c_str());
    ASSERT_TRUE(dpy_);
  }

  // What a desktop's window manager announces (asked for by the tests of menus and dialogs
  // only: the other tests keep the bare display). Without it both clients look the state and
  // type atoms up as absent and die on their first menu or dialog.
  void AnnounceWindowManager() {
    std::vector<Atom> supported;
    for (const char* name : {"_MOTIF_WM_HINTS",
                             "_NET_WM_ALLOWED_ACTIONS",
                             "_NET_WM_ACTION_CLOSE",
                             "_NET_WM_ACTION_MOVE",
                             "_NET_WM_ACTION_RESIZE",
                             "_NET_WM_ACTION_MINIMIZE",
                             "_NET_WM_ACTION_MAXIMIZE_HORZ",
                             "_NET_WM_ACTION_MAXIMIZE_VERT",
                             "_NET_WM_ACTION_FULLSCREEN",
                             "_NET_WM_ACTION_CHANGE_DESKTOP",
                             "_NET_WM_WINDOW_TYPE",
                             "_NET_WM_WINDOW_TYPE_NORMAL",
                             "_NET_WM_WINDOW_TYPE_DIALOG",
                             "_NET_WM_WINDOW_TYPE_POPUP",
                             "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                             "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                             "_NET_WM_WINDOW_TYPE_UTILITY",
                             "_NET_WM_STATE",
                             "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_SKIP_PAGER",
                             "_NET_WM_STATE_ABOVE",
                             "_NET_WM_STATE_BELOW",
                             "_NET_WM_STATE_MODAL",
                             "_NET_WM_STATE_HIDDEN",
                             "_NET_WM_STATE_STICKY",
                             "_NET_WM_STATE_SHADED",
                             "_NET_WM_STATE_DEMANDS_ATTENTION",
                             "_NET_WM_STATE_FULLSCREEN",
                             "_NET_WM_STATE_MAXIMIZED_HORZ",
                             "_NET_WM_STATE_MAXIMIZED_VERT",
                             "_NET_WM_MOVERESIZE",
                             "_NET_MOVERESIZE_WINDOW",
                             "_NET_WM_FULLSCREEN_MONITORS"}) {
      supported.push_back(XInternAtom(dpy_, name, False));
    }
    Window check = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    Atom check_atom = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window w : {DefaultRootWindow(dpy_), check}) {
      XChangeProperty(dpy_, w, check_atom, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&check), 1);
    }
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_SUPPORTED", False),
                    XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported.data()),
                    static_cast<int>(supported.size()));
    XSync(dpy_, False);
  }

  void TearDown() override {
    client_.Stop();
    host_.process().Stop();
    if (dpy_) XCloseDisplay(dpy_);
    if (!pam_service_.empty()) unlink(("/etc/pam.d/" + pam_service_).c_str());
    std::error_code ec;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
    FreshPlaces::TearDown();
  }

  // An allow-list entry as publishing writes it, with the output file as its only argument.
  void Publish(const std::string& alias, const std::string& path, const std::string& argument) {
    std::wstring key_path = std::wstring(rdphost::kAllowListKey) + platform::Utf8ToWide(alias);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto put = [&](const wchar_t* name, const std::string& text) {
      std::wstring w = platform::Utf8ToWide(text);
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.data()),
                     static_cast<DWORD>(w.size() * sizeof(wchar_t)));
    };
    DWORD required = 2;
    RegSetValueExW(key, L"CommandLineSetting", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&required), sizeof required);
    put(L"Path", path);
    put(L"RequiredCommandLine", argument);
    RegCloseKey(key);
  }

  void StartClient(const std::string& alias, const std::string& password) {
    StartClientFor(&client_, user_, alias, password);
  }
  void StartClientFor(ChildProcess* client, const TempUser& user, const std::string& alias,
                      const std::string& password) {
    std::vector<std::string> argv = {kind_->program};
    auto args = kind_->args(host_.port(), user, password, alias);
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(client->Start(argv, {{"DISPLAY", display_.name()}}));
  }

  std::vector<ClientWindow> Windows() { return RailWindows(dpy_); }
  std::string Typed() { return ReadFile(output_); }

  const ClientKind* kind_ = nullptr;
  TempUser user_;
  XvfbDisplay display_;
  RdpHost host_;
  ChildProcess client_;
  Display* dpy_ = nullptr;
  std::string runtime_, pam_service_, output_;
};

class RemoteAppTest : public RemoteAppFixture, public ::testing::WithParamInterface<ClientKind> {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    SetUpFor(GetParam());
  }
};

TEST_P(RemoteAppTest, ShowsTheProgramAsItsOwnWindowAndEndsWithIt) {
  StartClient("pattern", user_.password());
  std::vector<ClientWindow> windows;
  // The client names its window a moment after it maps it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        windows = Windows();
        return !windows.empty() && !windows[0].title.empty();
      },
      std::chrono::seconds(30)))
      << host_.process().Output() << client_.Output();
  ASSERT_EQ(windows.size(), 1u);
  ClientWindow w = windows[0];
  EXPECT_EQ(w.title, "Zelt Pattern");
  EXPECT_EQ(w.x, kPatternX);
  EXPECT_EQ(w.y, kPatternY);
  ASSERT_EQ(w.width, kPatternWidth);
  ASSERT_EQ(w.height, kPatternHeight);
  // Every pixel as the program drew it (the codec is lossless).
  int bad = -1;
  EXPECT_TRUE(WaitUntil([&] { return (bad = Mismatches(dpy_, w)) == 0; }))
      << bad << " pixels differ";
  if (const char* dir = std::getenv("ZELT_RDPHOST_SHOT_DIR")) {
    platform::IconImage shot;
    Mismatches(dpy_, w, &shot);
    platform::WritePng(std::string(dir) + "/remoteapp-" + GetParam().name + ".png", shot);
  }

  // Neither client takes the X focus by itself on a display without a window manager.
  XSetInputFocus(dpy_, w.id, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  for (const char* key : {"h", "e", "l", "l", "o"}) TypeOn(dpy_, key);
  EXPECT_TRUE(WaitUntil([&] { return Typed().find("hello") != std::string::npos; }))
      << "typed: " << Typed();
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), w.x + 25, w.y + 17, CurrentTime);
  XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  XSync(dpy_, False);
  EXPECT_TRUE(WaitUntil([&] { return Typed().find("[click 25 17]") != std::string::npos; }))
      << "typed: " << Typed();

  // Escape ends the program; the host then ends the connection and the client exits.
  TypeOn(dpy_, "Escape");
  EXPECT_TRUE(WaitUntil([&] { return Typed().find("[end]") != std::string::npos; }));
  EXPECT_NE(client_.Wait(std::chrono::seconds(20)), -1) << "the client did not exit";
  EXPECT_TRUE(Windows().empty());
  // The session ends with its last connection: no X server or program of the user is left.
  EXPECT_TRUE(WaitUntil([&] { return user_.Processes().empty(); }));
  EXPECT_TRUE(host_.process().Running());
}

TEST_P(RemoteAppTest, AMoveOnTheClientMovesTheProgramsWindow) {
  StartClient("pattern", user_.password());
  std::vector<ClientWindow> windows;
  ASSERT_TRUE(
      WaitUntil([&] { return (windows = Windows()).size() == 1; }, std::chrono::seconds(30)))
      << host_.process().Output();
  ClientWindow w = windows[0];
  ASSERT_TRUE(WaitUntil([&] { return Mismatches(dpy_, w) == 0; }));
  // The client reports moves of its focused window only.
  XSetInputFocus(dpy_, w.id, RevertToParent, CurrentTime);
  XMoveWindow(dpy_, w.id, 210, 150);
  XSync(dpy_, False);
  // The host moves the program's window and tells the client where it now is; the pixels
  // follow it there.
  ASSERT_TRUE(WaitUntil([&] {
    windows = Windows();
    return windows.size() == 1 && windows[0].x == 210 && windows[0].y == 150 &&
           Mismatches(dpy_, windows[0]) == 0;
  })) << host_.process().Output();
  // A click at the same place in the moved window lands at the same place in the program's.
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), 210 + 31, 150 + 9, CurrentTime);
  XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  XSync(dpy_, False);
  EXPECT_TRUE(WaitUntil([&] { return Typed().find("[click 31 9]") != std::string::npos; }))
      << "typed: " << Typed();
}

// The client window at a side window's place and size, if it shows one.
const ClientWindow* FindSide(const std::vector<ClientWindow>& windows, const SideWindow& side) {
  for (const ClientWindow& w : windows) {
    if (w.x == kPatternX + side.dx && w.y == kPatternY + side.dy && w.width == side.width &&
        w.height == side.height) {
      return &w;
    }
  }
  return nullptr;
}

std::string Describe(const std::vector<ClientWindow>& windows) {
  std::string out = "client windows:";
  for (const ClientWindow& w : windows) {
    out += " [" + w.klass + " " + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
           std::to_string(w.width) + "x" + std::to_string(w.height) + "]";
  }
  return out;
}

// Pixels of a client window that are not the side window's colour.
int ColourMismatches(Display* dpy, const ClientWindow& w, uint32_t colour) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), w.x, w.y, static_cast<unsigned>(w.width),
                            static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
  if (!image) return -1;
  int bad = 0;
  for (int y = 0; y < w.height; ++y) {
    for (int x = 0; x < w.width; ++x) {
      bad += (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF) != colour;
    }
  }
  XDestroyImage(image);
  return bad;
}

// The atoms of a list property of a client window.
std::vector<std::string> AtomList(Display* dpy, Window w, const char* property) {
  std::vector<std::string> out;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &items, &after, &data) != Success ||
      !data) {
    return out;
  }
  for (unsigned long i = 0; format == 32 && i < items; ++i) {
    char* name = XGetAtomName(dpy, reinterpret_cast<Atom*>(data)[i]);
    if (name) out.emplace_back(name), XFree(name);
  }
  XFree(data);
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The owner the host gave each new window, in the order they appeared (its verbose log).
std::vector<std::pair<std::string, std::string>> OwnersInLog(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = 0; (at = log.find(" window 0x", at)) != std::string::npos; ++at) {
    std::istringstream line(log.substr(at, log.find('\n', at) - at));
    std::string word, id, owner;
    line >> word >> id >> word >> owner;
    out.emplace_back(id, owner);
  }
  return out;
}

TEST_P(RemoteAppTest, AMenuAndADialogAreWindowsOwnedByTheMainWindow) {
  AnnounceWindowManager();
  StartClient("pattern", user_.password());
  std::vector<ClientWindow> windows;
  ASSERT_TRUE(
      WaitUntil([&] { return (windows = Windows()).size() == 1; }, std::chrono::seconds(30)))
      << host_.process().Output();
  ClientWindow main = windows[0];
  ASSERT_TRUE(WaitUntil([&] { return Mismatches(dpy_, main) == 0; }));
  XSetInputFocus(dpy_, main.id, RevertToParent, CurrentTime);
  XSync(dpy_, False);

  // The menu: over its owner, unmanaged and unlisted on the client (no focus, no task bar
  // entry), with its own pixels.
  TypeOn(dpy_, "F2");
  const ClientWindow* menu = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (menu = FindSide(windows = Windows(), kMenu)) != nullptr; }))
      << host_.process().Output() << Describe(windows) << client_.Output();
  ClientWindow menu_copy = *menu;
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(dpy_, menu_copy.id, &attrs));
  EXPECT_TRUE(attrs.override_redirect) << "the client manages the menu like a main window";
  EXPECT_TRUE(Has(AtomList(dpy_, menu_copy.id, "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"));
  int bad = -1;
  EXPECT_TRUE(WaitUntil([&] {
    return (bad = ColourMismatches(dpy_, menu_copy, kMenu.colour)) == 0;
  })) << bad
      << " pixels of the menu differ";

  // The dialog: a dialog on the client too (a managed window with a caption), the menu stays
  // open.
  TypeOn(dpy_, "F4");
  const ClientWindow* dialog = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    return (dialog = FindSide(windows = Windows(), kDialog)) != nullptr;
  })) << host_.process().Output();
  ClientWindow dialog_copy = *dialog;
  EXPECT_TRUE(WaitUntil([&] {
    return (bad = ColourMismatches(dpy_, dialog_copy, kDialog.colour)) == 0;
  })) << bad
      << " pixels of the dialog differ";
  EXPECT_TRUE(FindSide(Windows(), kMenu));
  EXPECT_TRUE(
      Has(AtomList(dpy_, dialog_copy.id, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_FALSE(Has(AtomList(dpy_, main.id, "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"));
  if (const char* dir = std::getenv("ZELT_RDPHOST_SHOT_DIR")) {
    ClientWindow all{0, "", "", main.x, main.y, 0, 0};
    all.width = kDialog.dx + kDialog.width + 20;
    all.height = kDialog.dy + kDialog.height + 20;
    platform::IconImage shot;
    Mismatches(dpy_, all, &shot);
    platform::WritePng(std::string(dir) + "/menu-dialog-" + GetParam().name + ".png", shot);
  }
  // The host made both the main window's: first the main window with no owner, then the
  // menu and the dialog owned by it.
  // (The log reaches the test through a reader thread, maybe after the client drew.)
  std::vector<std::pair<std::string, std::string>> owners;
  ASSERT_TRUE(WaitUntil([&] {
    return (owners = OwnersInLog(host_.process().Output())).size() >= 3;
  })) << host_.process().Output();
  ASSERT_EQ(owners.size(), 3u) << host_.process().Output();
  EXPECT_EQ(owners[0].second, "0x0");
  EXPECT_EQ(owners[1].second, owners[0].first);
  EXPECT_EQ(owners[2].second, owners[0].first);

  // The program hides its menu (the key reaches the dialog, which has the focus now): the
  // client hides it too, and the program's other windows stay.
  XSetInputFocus(dpy_, dialog_copy.id, RevertToParent, CurrentTime);
  XSync(dpy_, False);
  TypeOn(dpy_, "F3");
  EXPECT_TRUE(WaitUntil([&] { return !FindSide(Windows(), kMenu); })) << host_.process().Output();
  windows = Windows();
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_TRUE(FindSide(windows, kDialog));
  EXPECT_TRUE(client_.Running());
}

TEST_P(RemoteAppTest, AnAliasOutsideTheAllowListOpensNothing) {
  StartClient("nothere", user_.password());
  EXPECT_NE(client_.Wait(std::chrono::seconds(30)), -1) << "the client did not exit";
  EXPECT_TRUE(Windows().empty());
  EXPECT_NE(host_.process().Output().find("exec of nothere refused: alias not in the allow-list"),
            std::string::npos)
      << host_.process().Output();
  EXPECT_EQ(Typed(), "");
  EXPECT_TRUE(WaitUntil([&] { return user_.Processes().empty(); }));
}

TEST_P(RemoteAppTest, AWrongPasswordIsRefused) {
  StartClient("pattern", user_.password() + "-wrong");
  EXPECT_NE(client_.Wait(std::chrono::seconds(30)), -1) << "the client did not exit";
  EXPECT_TRUE(Windows().empty());
  std::string log = host_.process().Output();
  EXPECT_NE(log.find("login refused for " + user_.name()), std::string::npos) << log;
  EXPECT_EQ(log.find(user_.password()), std::string::npos) << "the password reached the log";
  EXPECT_TRUE(user_.Processes().empty());
}

class TwoUsersTest : public RemoteAppFixture {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    SetUpFor(kClients[0]);
  }
  void TearDown() override {
    other_client_.Stop();
    RemoteAppFixture::TearDown();
  }
  TempUser other_;
  ChildProcess other_client_;
};

// The display a user's session got, from the host's log.
std::string DisplayOf(const std::string& log, const std::string& user) {
  size_t at = log.find("login of " + user + " on display ");
  if (at == std::string::npos) return "";
  at += 9 + user.size() + 12;
  return log.substr(at, log.find('\n', at) - at);
}

TEST_F(TwoUsersTest, EachUserHasASessionOfTheirOwnAndADisconnectEndsOnlyItsOwn) {
  ASSERT_TRUE(other_.ok());
  StartClient("pattern", user_.password());
  StartClientFor(&other_client_, other_, "pattern", other_.password());
  ASSERT_TRUE(WaitUntil([&] { return Windows().size() == 2; }, std::chrono::seconds(30)))
      << host_.process().Output();
  std::string log = host_.process().Output();
  std::string mine = DisplayOf(log, user_.name()), theirs = DisplayOf(log, other_.name());
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(theirs.empty());
  EXPECT_NE(mine, theirs) << "one X server per user";

  // Each session's folder, and the X cookie in it, belong to its user alone.
  for (const TempUser* u : {&user_, &other_}) {
    struct stat dir, cookie;
    std::string folder = runtime_ + "/" + std::to_string(u->uid());
    ASSERT_EQ(stat(folder.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_uid, u->uid());
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/zelt-rdphost.Xauthority").c_str(), &cookie), 0);
    EXPECT_EQ(cookie.st_uid, u->uid());
    EXPECT_EQ(cookie.st_mode & 0077, 0u);
  }
  // Nothing of one user runs as the other, and nothing as root is left to the programs.
  EXPECT_FALSE(user_.Processes().empty());
  EXPECT_FALSE(other_.Processes().empty());

  // The first user's client goes away without a word: that session ends (no grace time by
  // default), the other one goes on.
  client_.Stop(SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return user_.Processes().empty(); }, std::chrono::seconds(20)))
      << host_.process().Output();
  EXPECT_TRUE(WaitUntil([&] { return Windows().size() == 1; }));
  EXPECT_FALSE(other_.Processes().empty());
  EXPECT_TRUE(other_client_.Running());
}

INSTANTIATE_TEST_SUITE_P(Clients, RemoteAppTest, ::testing::ValuesIn(kClients),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelt::test
