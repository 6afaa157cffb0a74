// The Remote Desktop client that stands in for "mstsc.exe": which program it is (setting
// "RdpClient" in section "Settings" of config.ini, default FreeRDP's xfreerdp), how it is
// started on a configuration file, and which top-level windows count as its "RemoteApp"
// windows. Client library only; stateless, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11_windows.h"

namespace zelt::remoteapp {

inline constexpr const wchar_t* kRdpClientKey = L"RdpClient";
inline constexpr const wchar_t* kDefaultRdpClient = L"xfreerdp";

// The window class the client is asked to give its windows (/wm-class), so they are found
// whatever their titles.
inline constexpr const char* kRdpWindowClass = "zelt-remoteapp";

// The program to start: a path, or a name looked up in PATH.
std::string RdpClientProgram();
// Its file name: the name its processes carry in the process table.
std::string RdpClientExeName();

// The command line for a configuration file. FreeRDP 2 takes the file only as its first
// argument; the password comes on standard input (/from-stdin:force), never on the command
// line; an unknown server certificate is trusted the first time and checked against FreeRDP's
// known-hosts store afterwards (/cert:tofu). FreeRDP keys that store by host and port, and every
// tunnel is "127.0.0.1" on a port picked per launch, so `server` (server ID "@" group) names
// the entry instead: two servers that get the same port in turn never look like one server
// whose certificate changed. Without a server the host is used.
std::vector<std::string> RdpClientCommandLine(const std::string& rdp_path,
                                              const std::string& server = "");

// `server` as a known-hosts name: FreeRDP folds letters to lower case and splits its option at
// "," and ":", so only lower-case letters, digits, "." and "-" stay and every other byte becomes
// "_" and two hex digits; distinct servers keep distinct names.
std::string KnownHostName(const std::string& server);

// A "RemoteApp" window: titled "RemoteApp" (the Windows client), or one of FreeRDP's RemoteApp
// windows (class "RAIL:<id>" or our class, instance "RAIL", or its untitled "RdpRailWindow").
bool IsRemoteAppWindow(const zelt::platform::TopLevelWindow& window);

// The RemoteApp windows of the display, topmost first, by their owners (0: the window does
// not say).
struct RemoteAppWindows {
  std::vector<std::uint32_t> owners;
  bool Any() const { return !owners.empty(); }
  bool OwnedBy(std::uint32_t pid) const;
};
RemoteAppWindows FindRemoteAppWindows();

}  // namespace zelt::remoteapp
