// The server side of the cross-library test, as its own process on the server library: it
// publishes Notepad from a shortcut through zelt-cloudd, makes the user's local account on the
// recorded backend and binds it, logs in to the tunnel service as the tunnel host, and listens
// on the machine's Remote Desktop port. It reports on standard output:
//   READY <rdp port> <cloud application id>
//   RDP <the first request on the Remote Desktop port, escaped>
// and then keeps the connection open until it is stopped (SIGTERM), five minutes at most.
//   zelt-e2e-publish-host CLOUD_HOST:PORT GROUP USER PASSWORD CLIENT_USER
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/library_constants.h"
#include "common/rdp_password.h"
#include "common/registry.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "server/host_settings.h"
#include "server/local_users.h"
#include "server/publish_api.h"
#include "session/user.h"
#include "session/win_http_client.h"
#include "tests/server_publish/icon_fixture.h"
#include "tests/support/lnk_writer.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_env.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::test {
std::string& MutableTempRoot();  // tests/support/test_env.cc
}  // namespace zelt::test

namespace {

using zelt::test::WriteFile;

int Fail(const std::string& why) {
  std::printf("FAILED %s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The first request on the listening socket: a TPKT header gives its length.
std::string FirstRequest(int listener) {
  int c = accept(listener, nullptr, nullptr);
  if (c < 0) return std::string();
  timeval tv{30, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[1024];
  while (got.size() < 4 ||
         got.size() < static_cast<size_t>((static_cast<unsigned char>(got[2]) << 8) |
                                          static_cast<unsigned char>(got[3]))) {
    ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // The connection stays open until the end, as a host that is still thinking would keep it.
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: zelt-e2e-publish-host CLOUD_HOST:PORT GROUP USER PASSWORD "
                 "CLIENT_USER\n");
    return 2;
  }
  const std::wstring cloud = zelt::platform::Utf8ToWide(argv[1]);
  const std::wstring group = zelt::platform::Utf8ToWide(argv[2]);
  const std::wstring user_name = zelt::platform::Utf8ToWide(argv[3]);
  const std::wstring password = zelt::platform::Utf8ToWide(argv[4]);
  const std::wstring client_user = zelt::platform::Utf8ToWide(argv[5]);
  SetVantorConfig(L"Settings", L"AppCloudHost", cloud.c_str());
  // Work files go below this process's temporary folder, which the test removes.
  std::string tmp = zelt::platform::TempDir();
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  zelt::test::MutableTempRoot() = tmp;

  // The Remote Desktop port of this machine is a listener of ours.
  uint16_t rdp_port = 0;
  int listener = zelt::test::ListenLoopback(&rdp_port, 4);
  DWORD port = rdp_port;
  if (!RegWrite(HKEY_LOCAL_MACHINE,
                L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
                REG_DWORD, L"PortNumber", reinterpret_cast<const BYTE*>(&port), sizeof port)) {
    return Fail("the Remote Desktop port could not be set");
  }
  // As the server program does when its window opens: the tunnel lets this port in.
  EnableRemote();

  zelt::test::RecordingWindow window;
  User session;
  session.setHwnd(window.hwnd());
  session.SetGroup(group);
  session.SetUsername(user_name);
  session.SetPwd(password);
  session.InitDB();
  session.UpdateDB();

  // Notepad in a Wine-style C: drive, with its icon, and the shortcut the administrator picks.
  const std::string drive_c = zelt::test::MakeTempDir("drive_c");
  const std::string work = zelt::test::MakeTempDir("icons");
  if (std::system(("mkdir -p '" + drive_c + "/Windows'").c_str()) != 0) return Fail("mkdir");
  WriteFile(
      work + "/notepad.ico",
      zelt::test::IcoFile(
          {{32, 32, 32, zelt::test::IconDib(zelt::test::IconPattern(32, 32, 16, true), 32)}}));
  std::string exe =
      zelt::test::BuildPeWithIcons(work, {{"1", work + "/notepad.ico"}}, "notepad.exe");
  if (exe.empty() || std::rename(exe.c_str(), (drive_c + "/Windows/notepad.exe").c_str()) != 0) {
    return Fail("notepad.exe could not be built");
  }
  SetVantorConfig(L"Settings", zelt::publish::kDriveMapKey,
                  (L"C:=" + zelt::platform::Utf8ToWide(drive_c)).c_str());
  zelt::test::LnkParts parts;
  parts.local_path = L"C:\\Windows\\notepad.exe";
  parts.id_list = {L"C:\\", L"Windows", L"notepad.exe"};
  const std::string link = work + "/Notepad.lnk";
  WriteFile(link, zelt::test::WriteLnk(parts));

  std::wstring name, target;
  if (!GetShortcutInfo(zelt::platform::Utf8ToWide(link).c_str(), name, target)) {
    return Fail("the shortcut could not be read");
  }
  if (int r = session.api_createApp(window.hwnd(), target, name); r != 0) {
    return Fail("publishing gave " + std::to_string(r));
  }
  const std::int32_t app_id = session.GetCloudAppID(name);

  // The icon goes up on a worker of its own; the client should find it.
  const std::wstring icon_url = L"http://" + cloud + L"/zelt/rds/app/config/icon?groupName=" +
                                group + L"&appId=" + std::to_wstring(app_id);
  bool icon = zelt::test::WaitUntil(
      [&] {
        WinHttpClient client(icon_url);
        client.SetTimeouts(0, 5000, 5000, 5000);
        return client.Send(L"GET") && client.GetStatusText() == L"200";
      },
      std::chrono::seconds(30));
  if (!icon) return Fail("the icon did not reach the service");

  // The user's account, with the password both sides derive, and the binding.
  bool existed = false;
  std::wstring rdp_password;
  if (!zelt::common::DeriveRdpPassword(group, client_user, &rdp_password) ||
      !AddUser(nullptr, client_user, rdp_password, existed)) {
    return Fail("the local account could not be made");
  }
  AddUserToRemoteGroup(client_user);
  if (int r = session.api_setUserAuth(window.hwnd(), name, {client_user}); r != 0) {
    return Fail("binding gave " + std::to_string(r));
  }

  // The tunnel host.
  BrookNestTunnel tunnel(&session);
  tunnel.initP2P(group, user_name, password, 19000, true);
  zelt::test::RecordingWindow::Record login;
  if (!window.WaitFor(WM_TUNNEL_ERRCODE, &login, std::chrono::seconds(30)) || login.wparam != 0) {
    return Fail("the tunnel host did not log in");
  }

  std::printf("READY %u %d\n", rdp_port, app_id);
  std::fflush(stdout);
  std::string request = FirstRequest(listener);
  std::printf("RDP %s\n", Escaped(request).c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::minutes(5));
  close(listener);
  return 0;
}
