// The listening port in xrdp's own configuration file (the "port" key of its [Globals]
// section), which the real Remote Desktop host backend keeps equal to the registry's. Writes
// replace the file atomically and keep its mode and owner. Stateless; any thread may call these,
// but two writers of one file at once are not guarded against.
#pragma once

#include <string>

namespace zelt::platform {

// The default place of xrdp.ini on Debian.
inline constexpr const char* kDefaultXrdpIniPath = "/etc/xrdp/xrdp.ini";

// The [Globals] port, or 0 when the file, the section or a numeric port is missing.
int ReadXrdpPort(const std::string& path);

// Sets the [Globals] port; false when the file cannot be read or replaced.
bool WriteXrdpPort(const std::string& path, int port);

// The text with the [Globals] port set: a "tcp://:3389" style value keeps its address part,
// every other line stays byte for byte, a missing key is added under the section and a missing
// section at the end.
std::string SetXrdpPortInText(const std::string& text, int port);

}  // namespace zelt::platform
