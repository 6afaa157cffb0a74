// zelt-demo-server: the server side of the demo and of the real-login test, on the server
// library, doing what an administrator does in the server program:
//
//   zelt-demo-server --group G --host S --user U --app NAME --work DIR [--rdp-port N]
//                    [--hand-over] < tunnel password of S
//
// It logs in to the tunnel service as the tunnel host "_DEV_S@G", prepares the server database,
// takes the Remote Desktop port (N, else what the host settings read: xrdp's own file on an xrdp
// host), keeps it in the registry and applies the host settings as the server program does,
// creates the local account U (password by the shared rule, member of the Remote Desktop
// group), publishes the application NAME from a desktop entry it writes into DIR (the program
// shows a message; the icon is drawn here) and binds U to it. Then it stays logged in as the
// tunnel host (with --hand-over it logs out, for the server program to take that part) until
// SIGTERM or SIGINT, and removes the account it created, with its home folder and any process
// left under it. Settings come from config.ini as a real installation keeps them (cloud
// address, AccountBackend, RdpHostBackend, XrdpIniPath, RemoteDesktopGroup, RdpPasswordPrefix).
// Every step prints one line "server: ..."; "server: ready" ends the set-up. Exit status 0
// after a stop, 1 when a step failed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/library_constants.h"
#include "common/rdp_password.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/host_command.h"
#include "platform/png_writer.h"
#include "platform/registry.h"
#include "server/host_backends.h"
#include "server/host_settings.h"
#include "server/local_users.h"
#include "server/publish_api.h"
#include "session/user.h"
#include "tools/zelt-demo-rdphost/process_tree.h"
#include "tools/zelt-demo/demo_window.h"
#include "tunnel/brook_nest_tunnel.h"

namespace {

using zelt::demo::DemoWindow;
using zelt::platform::Utf8ToWide;
using zelt::platform::WideToUtf8;

constexpr auto kStepLimit = std::chrono::seconds(60);
constexpr const wchar_t* kRdpTcpKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";

void Say(const std::string& line) {
  std::printf("server: %s\n", line.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& line) {
  Say("FAILED: " + line);
  return 1;
}

// The application's icon: a blue tile with a white frame, drawn rather than shipped.
bool DrawIcon(const std::string& path) {
  zelt::platform::IconImage icon;
  icon.width = icon.height = 48;
  icon.argb.resize(48 * 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      bool frame = x < 4 || y < 4 || x >= 44 || y >= 44 || (y >= 14 && y < 18 && x >= 10 && x < 38);
      icon.argb[static_cast<size_t>(y * 48 + x)] = frame ? 0xFFFFFFFFu : 0xFF1E6FD9u;
    }
  }
  return zelt::platform::WritePng(path, icon);
}

// The account this run made, removed when the run ends, also after a failed step.
struct Made {
  std::wstring account;
  std::string home;
  uid_t uid = 0;
  bool system = false;
  User* session = nullptr;

  ~Made() {
    if (!account.empty()) {
      if (system) zelt::demo::EndProcessesOfUser(uid);
      bool gone = DelLocalUser(nullptr, account);
      session->DeleteUser(account);
      if (system && gone && !home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
      }
      Say((gone ? "account " : "could NOT remove account ") + WideToUtf8(account) +
          (gone ? " removed" : ""));
    }
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-demo-server --group G --host S --user U --app NAME --work DIR "
               "[--rdp-port N] [--hand-over] < tunnel password of S\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string group, host, user, app, work, port_text;
  bool hand_over = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      Usage();
      return 0;
    }
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--hand-over") {
      hand_over = true;
      continue;
    }
    if (!((a == "--group" && value(&group)) || (a == "--host" && value(&host)) ||
          (a == "--user" && value(&user)) || (a == "--app" && value(&app)) ||
          (a == "--work" && value(&work)) || (a == "--rdp-port" && value(&port_text))))
      return Usage();
  }
  std::string password;
  if (group.empty() || host.empty() || user.empty() || app.empty() || work.empty() ||
      !std::getline(std::cin, password) || password.empty())
    return Usage();
  zelt::demo::CatchStopSignals();
  const std::wstring wgroup = Utf8ToWide(group), whost = Utf8ToWide(host);
  const std::wstring wuser = Utf8ToWide(user), wapp = Utf8ToWide(app);

  DemoWindow window({WM_TUNNEL_ERRCODE});
  User session;
  session.setHwnd(window.hwnd());
  session.SetGroup(wgroup);
  session.SetUsername(whost);
  auto tunnel = std::make_unique<BrookNestTunnel>(&session);

  // 1. The tunnel host.
  Say("logging in to the tunnel service as _DEV_" + host + "@" + group);
  tunnel->initP2P(wgroup, whost, Utf8ToWide(password), 19000, true);
  DemoWindow::Record record;
  if (!window.Wait(WM_TUNNEL_ERRCODE, kStepLimit, &record))
    return Fail("no answer from the tunnel service");
  if (static_cast<int>(record.wparam) != 0)
    return Fail("tunnel login refused, code " + std::to_string(static_cast<int>(record.wparam)));
  Say("logged in: this machine is the tunnel host _DEV_" + host + "@" + group);

  // 2. The database and the Remote Desktop port the configuration files will name.
  session.InitDB();
  session.UpdateDB();
  const int rdp_port = port_text.empty() ? GetRemotePort() : std::atoi(port_text.c_str());
  if (rdp_port <= 0 || rdp_port > 65535) return Fail("no Remote Desktop port");
  // The registry keeps the port as the host settings would: on the recorded backend it is what
  // publishing reads (an xrdp host's own file comes first there).
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRdpTcpKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    const DWORD value = static_cast<DWORD>(rdp_port);
    RegSetValueExW(key, L"PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
    RegCloseKey(key);
  }
  Say("Remote Desktop port " + std::to_string(rdp_port) +
      (!port_text.empty()                ? " (given)"
       : zelt::server::RdpHostIsSystem() ? " (from " + zelt::server::XrdpIniPath() + ")"
                                         : " (from the registry)"));
  // The host settings the server program applies when its window opens; among them, the tunnel
  // lets the Remote Desktop port in.
  ModifyUAC();
  EnableRemote();
  ForbidNLA();
  SetRdpSecurityLayerToSSL();
  Say("host settings applied: Remote Desktop on, its port let in through the tunnel");

  // 3. The user's account.
  Made made;
  made.session = &session;
  made.system = zelt::server::AccountsAreSystem();
  const std::string rdp_group = WideToUtf8(
      GetVantorConfig(zelt::common::kSettingsSection, zelt::server::kRemoteDesktopGroupKey,
                      zelt::server::kDefaultRemoteDesktopGroup));
  std::wstring account_password;
  if (!zelt::common::DeriveRdpPassword(wgroup, wuser, &account_password))
    return Fail("no Remote Desktop password for " + user);
  bool existed = false;
  if (!AddUser(nullptr, wuser, account_password, existed))
    return Fail("cannot create the account " + user);
  if (!existed) {
    made.account = wuser;
    if (made.system) {
      zelt::platform::CommandResult entry = zelt::platform::RunCommand({"getent", "passwd", user});
      std::vector<std::string> fields;
      size_t start = 0, colon;
      while ((colon = entry.output.find(':', start)) != std::string::npos) {
        fields.push_back(entry.output.substr(start, colon - start));
        start = colon + 1;
      }
      if (fields.size() >= 6) {
        made.uid = static_cast<uid_t>(std::stoul(fields[2]));
        made.home = fields[5];
      }
    }
  }
  AddUserToRemoteGroup(wuser);
  session.CreateUser(wuser);
  Say(std::string(existed ? "account " + user + " exists already"
                          : "account " + user + " created") +
      (made.system ? " (a Linux account, member of " + rdp_group + ")"
                   : " (recorded account store of the registry hive)") +
      "; its password follows the shared rule with the prefix setting RdpPasswordPrefix");

  // 4. Publishing: a desktop entry of this host, as the administrator would pick it.
  std::filesystem::create_directories(work);
  const std::string icon = std::filesystem::absolute(work + "/" + app + ".png").string();
  const std::string entry = work + "/" + app + ".desktop";
  if (!DrawIcon(icon)) return Fail("cannot write " + icon);
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << app
                       << "\nExec=xmessage -center \"" << app
                       << " runs on the server machine\"\nIcon=" << icon << "\n";
  std::wstring name, target;
  if (!GetShortcutInfo(Utf8ToWide(entry).c_str(), name, target) || name != wapp)
    return Fail("cannot read the desktop entry " + entry);
  Say("publishing " + app + " (program " + WideToUtf8(target) + ")");
  session.CreateApp(window.hwnd(), target, name);
  if (!window.Wait(WM_CREATE_APP_RESULT, kStepLimit, &record))
    return Fail("publishing did not finish");
  if (static_cast<int>(record.wparam) != 0)
    return Fail("publishing failed, code " + std::to_string(static_cast<int>(record.wparam)));
  Say("published " + app + ": its .rdp file and icon are on the cloud service (cloud id " +
      std::to_string(session.GetCloudAppID(wapp)) + ")");

  // 5. The binding.
  session.SetUserAuth(window.hwnd(), wapp, {wuser});
  if (!window.Wait(WM_SET_USER_AUTH_RESULT, kStepLimit, &record))
    return Fail("binding did not finish");
  if (static_cast<int>(record.wparam) != 0)
    return Fail("binding failed, code " + std::to_string(static_cast<int>(record.wparam)));
  Say("bound " + user + " to " + app);
  if (hand_over) {
    tunnel.reset();  // the engine stops: the server program logs in as the tunnel host instead
    Say("logged out of the tunnel service, for the server program to be the tunnel host");
  }
  Say("ready");

  while (!zelt::demo::g_stop) {
    window.Pump();
    usleep(50 * 1000);
  }
  Say("stopping");
  return 0;
}
