// An application's Remote Desktop configuration file on the client: where it lives, which
// application names may become file names, and the password line it carries. The two
// password functions are exported by the client library; the rest serves remoteapp/. Stateless;
// any thread may call these.
#pragma once

#include <cstdint>
#include <string>

// The user's Remote Desktop password: the shared derivation (common/rdp_password.h). Empty,
// with a log line, when it would be longer than the derivation allows.
std::wstring CreateRDPPassword(const std::wstring& group, const std::wstring& user);

// The "password 51:b:" value for `password`: its bytes widened to UTF-16 units, with the
// terminating NUL, sealed with the data protection (description "RemoteDesktop") and written
// as upper-case hex. Each call gives another text. Empty when the protection fails.
std::wstring EncryptRDPPassword(const std::string& password);

namespace zelt::remoteapp {

// The line that carries the encrypted password.
inline constexpr const char* kPasswordLine = "password 51:b:";

// The opposite of EncryptRDPPassword; false for a value that this user did not seal on this
// machine, or that is not a sealed password.
bool DecryptRDPPassword(const std::string& hex, std::string* password);

// "<appdata>/ZELT-RDS", with the session's application-data folder.
std::wstring DataFolder(const std::string& app_data_path);

// True when `name` can name a file in the data folder: not empty, no "/", "\" or "..", no
// control character, and short enough for "<name>.rdp.tmp". Refusals are logged.
bool IsUsableAppName(const std::wstring& name);

// "<folder>/<name>.rdp".
std::wstring RdpConfigPath(const std::wstring& folder, const std::wstring& name);

// The UTF-8 form in which wide paths reach the file system.
std::string FsName(const std::wstring& path);

// Writes `text` to `path` through the side file "<path><side_suffix>" (a leftover one is
// overwritten), which one rename then puts in its place: a reader sees the old file or the new
// one, never none or half of one. The file is readable by its owner only, as it carries the
// sealed password. False (and no side file left) when it could not be written.
bool ReplaceFile(const std::wstring& path, const std::string& side_suffix, const std::string& text);

// The log line "<now>: " + text.
void LogLine(const std::string& text);

}  // namespace zelt::remoteapp
