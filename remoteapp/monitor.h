// The remote application monitor's file work: pointing an application's configuration file at
// the tunnel's local port and reading back the password it carries. Client library only;
// stateless, any thread. The monitor itself is User::MonitorRemoteApp (remoteapp/monitor.cc).
#pragma once

#include <string>

namespace zelt::remoteapp {

// Largest configuration file the monitor rewrites; a bigger one is left as it is.
inline constexpr size_t kMaxRdpFileBytes = 1u << 20;

// `content` (line feeds only) with the value of its first "server port:i:" line that follows a
// line feed set to `port`, the rest of that line dropped and every other line kept; without
// such a line, "\nserver port:i:<port>\n" is appended.
std::string RewriteServerPort(const std::string& content, int port);

// Reads the whole file as the Windows runtime's text mode would (up to its first NUL, CR LF as
// a line feed), rewrites its port and replaces it through the side file "<path>.new" (any
// leftover is overwritten) with CR LF line ends, in one rename. False when the file is left as
// it was (missing, empty, too big, or the side file could not be written).
bool PointRdpFileAtPort(const std::wstring& path, int port);

// The decrypted password of the file's first "password 51:b:" line; empty when there is none
// or it does not decrypt here.
std::string ReadRdpPassword(const std::wstring& path);

}  // namespace zelt::remoteapp
