// zelt-demo-client: the client side of the demo where the client program is not used, on the
// client library, doing what the client program does for a user:
//
//   zelt-demo-client --group G --user U --app NAME --server S --port P [--wait SECONDS]
//                    < tunnel password of U
//
// It logs in to the tunnel service as "_DEV_U@G", fetches the catalogue of the applications
// bound to U (with their .rdp files and icons), records in the application cache that NAME is
// served by the tunnel host S on Remote Desktop port P (what the remote-opening dialog stores),
// opens NAME: a tunnel from a local port to S, then the RDP client (the setting RdpClient,
// default xfreerdp) on the .rdp file, its password decrypted from the file and handed over on
// standard input. When the RDP client ends (the demo ends it, or the host closes the
// connection; after --wait seconds, default 120, this program ends it) the tunnel is removed.
// Every step prints one line "client: ..."; "client: RDP client running, pid N" names the
// process to end. Exit status 0 when the whole path worked, 1 otherwise.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/library_constants.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "session/user.h"
#include "tools/zelt-demo/demo_window.h"
#include "tunnel/brook_nest_tunnel.h"

namespace {

using zelt::demo::DemoWindow;
using zelt::platform::Utf8ToWide;
using zelt::platform::WideToUtf8;

constexpr auto kStepLimit = std::chrono::seconds(60);

void Say(const std::string& line) {
  std::printf("client: %s\n", line.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& line) {
  Say("FAILED: " + line);
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-demo-client --group G --user U --app NAME --server S --port P "
               "[--wait SECONDS] < tunnel password of U\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string group, user, app, server, port_text, wait_text = "120";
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
    if (!((a == "--group" && value(&group)) || (a == "--user" && value(&user)) ||
          (a == "--app" && value(&app)) || (a == "--server" && value(&server)) ||
          (a == "--port" && value(&port_text)) || (a == "--wait" && value(&wait_text))))
      return Usage();
  }
  std::string password;
  const int rdp_port = std::atoi(port_text.c_str());
  if (group.empty() || user.empty() || app.empty() || server.empty() || rdp_port <= 0 ||
      !std::getline(std::cin, password) || password.empty())
    return Usage();
  zelt::demo::CatchStopSignals();
  const std::wstring wgroup = Utf8ToWide(group), wuser = Utf8ToWide(user);
  const std::wstring wapp = Utf8ToWide(app), wserver = Utf8ToWide(server);

  DemoWindow window({WM_ADD_TUNNEL_RESULT, WM_REMOTE_APP_STATE});
  User session;
  session.setHwnd(window.hwnd());
  auto tunnel = std::make_unique<BrookNestTunnel>(&session);

  // 1. Login.
  Say("logging in to the tunnel service as _DEV_" + user + "@" + group);
  tunnel->initP2P(wgroup, wuser, Utf8ToWide(password), 19000, true);
  DemoWindow::Record record;
  if (!window.Wait(WM_TUNNEL_ERRCODE, kStepLimit, &record))
    return Fail("no answer from the tunnel service");
  if (static_cast<int>(record.wparam) != 0)
    return Fail("login refused, code " + std::to_string(static_cast<int>(record.wparam)));
  session.SetGroup(wgroup);
  session.SetUsername(wuser);
  session.InitDB();
  session.UpdateDB();
  Say("logged in as " + user + " of group " + group);

  // 2. The catalogue.
  session.GetAppListByUser(window.hwnd(), wgroup, wuser, false);
  if (!window.Wait(WM_APP_LIST_RESULT, kStepLimit, &record))
    return Fail("no catalogue from the cloud service");
  if (static_cast<int>(record.wparam) != 0)
    return Fail("catalogue refused, code " + std::to_string(static_cast<int>(record.wparam)));
  std::int64_t app_id = 0;
  for (const auto* meta : session.GetAppList()) {
    Say("catalogue: " + WideToUtf8(meta->app_name) + " (application id " +
        std::to_string(meta->app_id) + ")");
    if (meta->app_name == wapp) app_id = meta->app_id;
  }
  if (app_id == 0) return Fail(app + " is not bound to " + user);
  const std::string rdp_path = session.app_data_path() + "/ZELT-RDS/" + app + ".rdp";
  // The catalogue fetches each configuration file on a worker of its own.
  window.Wait(WM_RDP_CONFIG_RESULT, kStepLimit);
  if (!std::filesystem::exists(rdp_path)) return Fail("no configuration file " + rdp_path);
  Say("downloaded " + rdp_path + " (user name and sealed password added)");

  // 3. Opening: the cache entry, the tunnel, then the RDP client.
  session.UpdateAppCache(app_id, wapp, wgroup, wserver, rdp_port);
  const std::wstring cached_server = session.GetServerIDByApp(app_id, wapp, wgroup);
  const int cached_port = session.GetServerRemotePortByApp(app_id, wapp, wgroup);
  const std::wstring remote_port = std::to_wstring(cached_port);
  Say("opening " + app + ": served by _DEV_" + WideToUtf8(cached_server) + "@" + group +
      " on Remote Desktop port " + std::to_string(cached_port));
  session.setNowRemotePort(remote_port);
  session.setNowPeerID(cached_server);
  session.setNowOpenAppName(wapp);
  session.AddTunnel(window.hwnd(), app_id, wapp, cached_server, remote_port);
  if (!window.Wait(WM_ADD_TUNNEL_RESULT, kStepLimit, &record))
    return Fail("the tunnel did not come up");
  const int local_port = session.getNowClientPort();
  const std::string peer = "_DEV_" + WideToUtf8(cached_server) + "@" + group;
  const std::string peer_addr = "127.0.0.1:" + std::to_string(cached_port);
  const std::string local_addr = "127.0.0.1:" + std::to_string(local_port);
  if (static_cast<int>(record.wparam) != 0) {
    tunnel->ConnectDel(peer, 0, 0, peer_addr, local_addr);
    return Fail("no route to " + peer + ", code " +
                std::to_string(static_cast<int>(record.wparam)));
  }
  const std::wstring text = record.text;
  Say("tunnel up: " + local_addr + " on this machine leads to " + peer_addr + " at " + peer +
      " (connection type " + std::to_string(tunnel->PeerInfoGet(peer).uType) + ")");
  session.MonitorRemoteApp(window.hwnd(), text, Utf8ToWide(rdp_path), false);
  if (!window.Wait(WM_REMOTE_APP_STATE, kStepLimit, &record) ||
      static_cast<int>(record.wparam) != 0) {
    tunnel->ConnectDel(peer, 0, 0, peer_addr, local_addr);
    return Fail("the RDP client could not be started");
  }
  Say("RDP client running, pid " + std::to_string(session.getNowRemotePID()) + ", on " +
      local_addr + " (password on its standard input)");

  // 4. Until the application ends.
  const int wait_seconds = std::max(1, std::atoi(wait_text.c_str()));
  if (!window.Wait(WM_REMOTE_APP_STATE, std::chrono::seconds(wait_seconds), &record, 1)) {
    if (DWORD pid = session.getNowRemotePID()) zelt::platform::KillProcessById(pid);
    Say("ended the RDP client");
    window.Wait(WM_REMOTE_APP_STATE, kStepLimit, &record, 1);
  }
  Say("the application ended (message 2049 with " +
      std::to_string(static_cast<int>(record.wparam)) + ")");
  int removed = tunnel->ConnectDel(peer, 0, 0, peer_addr, local_addr);
  bool closed = false;
  for (int i = 0; i < 100 && !(closed = !zelt::demo::LoopbackPortOpen(local_port)); ++i)
    usleep(50 * 1000);
  if (removed != 0 || !closed) return Fail("the tunnel is still there");
  Say("tunnel removed: " + local_addr + " is closed");
  return static_cast<int>(record.wparam) == 1 ? 0 : 1;
}
