// The engine configuration file as the wrapper rewrites it: the account block spliced in before
// "(Base)", the home entry, the owner-only rewrite and the two switches the client flips from
// its settings. Stateless; any thread, though only initP2P (window thread) writes the file.
#pragma once

#include <string>

namespace zelt::tunnel_lib {

// The wrapper's own configuration-file codes.
inline constexpr int kCfgNoBase = -100;
inline constexpr int kCfgReadFailed = -101;
inline constexpr int kCfgWriteFailed = -102;
inline constexpr int kCfgDeleteFailed = -103;
inline constexpr int kCfgReplaceFailed = -104;

// Full path of the configuration file in the program folder (UTF-8).
std::string ConfigFilePath();
// Full path of the temporary file of the client's two switches (UTF-8).
std::string SwitchTempFilePath();

// "(AccountPass){...}" with the account user (already "_DEV_" + user + "@" + group) and
// password, both narrow.
std::string AccountBlock(const std::string& account_user, const std::string& password);

// Replaces an old account block (everything from "(AccountPass)" up to "(Base)") or inserts the
// block before "(Base)". 0 with *out set, or kCfgNoBase.
int SpliceAccountBlock(const std::string& text, const std::string& block, std::string* out);

// "\n(Home){folder}", appended when the text names no home yet.
std::string HomeEntry(const std::string& home_folder);

// Reads the whole file; false when it cannot be opened or is empty. Text up to the first NUL.
bool ReadConfigText(const std::string& path, std::string* text);

// Writes `text` through `path` + ".new" (a fresh owner-only file) and moves it into place.
// 0, kCfgWriteFailed, kCfgDeleteFailed or kCfgReplaceFailed.
int WriteConfigText(const std::string& path, const std::string& text);

// One search-and-replace over the file through `tmp_path`, keeping the file owner-only.
bool SwitchConfigEntry(const std::string& path, const std::string& tmp_path,
                       const std::string& search, const std::string& replacement);

// Inbound streams of a host open only the ports of "(AllowPort){...}". When the Remote Desktop
// port moves, the list follows: `from` leaves it and `to` joins. A missing file, or one without
// the entry (every port allowed), stays as it is. False when the file could not be rewritten.
bool MoveAllowedPort(int from, int to);

}  // namespace zelt::tunnel_lib
