// The engine configuration file: splicing, the owner-only rewrite and the entry switches.
#include "tunnel/engine_config_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/files.h"
#include "common/library_constants.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace zelt::tunnel_lib {
namespace {

constexpr const char* kSwitchTempName = "tmp_zeltClientTunnel.cfg";
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// The file carries the account password, so nobody but its owner may read it.
bool MakeOwnerOnly(const std::string& path) {
  std::error_code ec;
  fs::permissions(path, kOwnerOnly, fs::perm_options::replace, ec);
  return !ec;
}

}  // namespace

std::string ConfigFilePath() {
  return zelt::platform::WritableProgramFile(zelt::common::kEngineConfigFileName);
}

// Beside the file it replaces, so the rename stays on one file system.
std::string SwitchTempFilePath() {
  const std::string config = ConfigFilePath();
  return config.substr(0, config.rfind('/') + 1) + kSwitchTempName;
}

std::string AccountBlock(const std::string& account_user, const std::string& password) {
  return "(AccountPass){\n\t(User){" + account_user + "}\n\t(Pass){" + password +
         "}\n\t(Comment){ZELT_RDS client for windows}\n}\n";
}

int SpliceAccountBlock(const std::string& text, const std::string& block, std::string* out) {
  size_t account = text.find("(AccountPass)");
  size_t keep = account == std::string::npos ? text.find("(Base)") : account;
  size_t base = account == std::string::npos ? keep : text.find("(Base)", account);
  if (base == std::string::npos) return kCfgNoBase;
  *out = text.substr(0, keep) + block + text.substr(base);
  return 0;
}

std::string HomeEntry(const std::string& home_folder) { return "\n(Home){" + home_folder + "}"; }

bool ReadConfigText(const std::string& path, std::string* text) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return false;
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  *text = std::move(data);
  return true;
}

int WriteConfigText(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  std::error_code ec;
  fs::remove(tmp, ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // Narrowed before the password goes in; a file that cannot be narrowed is not used.
    if (!out.is_open() || !MakeOwnerOnly(tmp)) {
      out.close();
      fs::remove(tmp, ec);
      return kCfgWriteFailed;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out.good() || text.empty()) {
      out.close();
      fs::remove(tmp, ec);
      return kCfgWriteFailed;
    }
  }
  if (!zelt::platform::SyncFileToDisk(tmp)) {
    fs::remove(tmp, ec);
    return kCfgWriteFailed;
  }
  // One rename replaces the old file, so a failure never leaves the folder without one.
  fs::rename(tmp, path, ec);
  if (!ec) return 0;
  return fs::exists(path) ? kCfgDeleteFailed : kCfgReplaceFailed;
}

bool SwitchConfigEntry(const std::string& path, const std::string& tmp_path,
                       const std::string& search, const std::string& replacement) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    // The rewrite truncates an existing temporary file, which keeps its mode through the
    // rename; so it is made owner-only before anything is written to it.
    { std::ofstream touch(tmp_path, std::ios::binary | std::ios::app); }
    if (!MakeOwnerOnly(tmp_path)) {
      fs::remove(tmp_path, ec);
      return false;
    }
  }
  bool ok = ReplaceFileContents(utf82unicode(path), utf82unicode(tmp_path), search, replacement);
  if (!ok) fs::remove(tmp_path, ec);
  return ok;
}

}  // namespace zelt::tunnel_lib
