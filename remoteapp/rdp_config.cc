// Downloading and adapting an application's Remote Desktop configuration file, the password it
// carries, and the ranged download that the catalogue's icons use as well.
#include "remoteapp/rdp_config.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "common/cloud_url.h"
#include "common/files.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/rdp_password.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/data_protection.h"
#include "platform/http.h"
#include "platform/window_message.h"
#include "session/cloud.h"
#include "session/user.h"

namespace fs = std::filesystem;

namespace zelt::remoteapp {
namespace {

constexpr const wchar_t* kProtectionDescription = L"RemoteDesktop";
// Longest file name the file system takes, in bytes.
constexpr size_t kMaxFileNameBytes = 255;
// Configuration files and icons are a few kilobytes; anything far beyond is not one.
constexpr std::uint64_t kMaxDownloadBytes = 16u << 20;

// Paths whose download runs now. Two catalogue requests in a row would otherwise let two
// workers write the same temporary file.
std::mutex in_flight_mutex;
std::set<std::wstring> in_flight;  // guarded by in_flight_mutex

class InFlight {
 public:
  explicit InFlight(const std::wstring& path) : path_(path) {
    std::lock_guard<std::mutex> lock(in_flight_mutex);
    owned_ = in_flight.insert(path).second;
  }
  ~InFlight() {
    if (!owned_) return;
    std::lock_guard<std::mutex> lock(in_flight_mutex);
    in_flight.erase(path_);
  }
  bool owned() const { return owned_; }

 private:
  std::wstring path_;
  bool owned_ = false;
};

bool HasControlCharacter(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a text file as the Windows runtime does in text mode: lines end at a line feed, and a
// carriage return before it is dropped.
bool ReadLines(const std::wstring& path, std::vector<std::string>* lines) {
  std::ifstream in(FsName(path), std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

}  // namespace

bool DecryptRDPPassword(const std::string& hex, std::string* password) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  std::string blob;
  blob.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    blob += static_cast<char>(high << 4 | low);
  }
  std::string units;
  if (!zelt::platform::UnprotectData(blob, &units, nullptr)) return false;
  // UTF-16 little-endian units that end with a NUL unit; each a widened byte.
  if (units.size() < 2 || units.size() % 2 != 0) return false;
  std::string narrow;
  for (size_t i = 0; i + 2 < units.size(); i += 2) {
    if (units[i + 1] != '\0' || units[i] == '\0') return false;
    narrow += units[i];
  }
  if (units[units.size() - 2] != '\0' || units[units.size() - 1] != '\0') return false;
  *password = std::move(narrow);
  return true;
}

std::wstring DataFolder(const std::string& app_data_path) {
  return utf82unicode(app_data_path) + L"/ZELT-RDS";
}

bool IsUsableAppName(const std::wstring& name) {
  const char* why = nullptr;
  if (name.empty()) {
    why = "empty";
  } else if (name.find(L'/') != std::wstring::npos || name.find(L'\\') != std::wstring::npos ||
             name.find(L"..") != std::wstring::npos) {
    why = "a path";
  } else if (HasControlCharacter(name)) {
    why = "control characters";
  } else if (FsName(name).size() + std::string(".rdp.tmp").size() > kMaxFileNameBytes) {
    why = "too long";
  }
  if (why == nullptr) return true;
  // The name as it can be shown: a line end in it must not start a log entry of its own.
  std::wstring shown = name;
  for (wchar_t& c : shown) {
    if (c < 0x20 || c == 0x7F) c = L'?';
  }
  LogLine(std::string("application name refused (") + why + "): [" + ws2s(shown) + "]\n");
  return false;
}

std::wstring RdpConfigPath(const std::wstring& folder, const std::wstring& name) {
  return folder + L"/" + name + L".rdp";
}

std::string FsName(const std::wstring& path) { return unicode2utf8(path); }

bool ReplaceFile(const std::wstring& path, const std::string& side_suffix,
                 const std::string& text) {
  const std::string target = FsName(path);
  const std::string side = target + side_suffix;
  std::FILE* f = std::fopen(side.c_str(), "wb");
  if (f == nullptr) return false;
  std::error_code ec;
  fs::permissions(side, fs::perms::owner_read | fs::perms::owner_write, ec);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok) fs::rename(side, target, ec);
  if (!ok || ec) {
    fs::remove(side, ec);
    return false;
  }
  return true;
}

void LogLine(const std::string& text) {
  CreateSoftwareLog(std::to_string(std::time(nullptr)) + ": " + text);
}

}  // namespace zelt::remoteapp

using zelt::remoteapp::FsName;

std::wstring CreateRDPPassword(const std::wstring& group, const std::wstring& user) {
  std::wstring password;
  if (!zelt::common::DeriveRdpPassword(group, user, &password)) return L"";
  return password;
}

std::wstring EncryptRDPPassword(const std::string& password) {
  std::string units;
  units.reserve(password.size() * 2 + 2);
  for (char byte : password) {
    units += byte;
    units += '\0';
  }
  units.append(2, '\0');
  std::string blob;
  if (!zelt::platform::ProtectData(units, zelt::remoteapp::kProtectionDescription, &blob)) {
    return L"";
  }
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring hex;
  hex.reserve(blob.size() * 2);
  for (unsigned char c : blob) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

namespace {

struct RdpConfigArgs {
  HWND hwnd;
  std::wstring group;
  std::wstring app_name;
  std::wstring display_name;
  User* self;
};

}  // namespace

void User::DownloadRdpConfig(HWND hwnd, const std::wstring& group, const std::wstring& app_name,
                             const std::wstring& display_name) {
  RdpConfigArgs args{hwnd, group, app_name, display_name, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::DownloadRdpConfigProc,
                           &args);
}

void User::DownloadRdpConfigProc(void* arg) {
  RdpConfigArgs args = zelt::common::TakeArgs<RdpConfigArgs>(arg, m_bArgReceived);
  int result =
      args.self->api_downloadRdpConfig(args.hwnd, args.group, args.app_name, args.display_name);
  SendMessageW(args.hwnd, WM_RDP_CONFIG_RESULT, static_cast<WPARAM>(result), 0);
}

int User::api_downloadRdpConfig(HWND /*hwnd*/, const std::wstring& group,
                                const std::wstring& app_name, const std::wstring& display_name) {
  namespace ra = zelt::remoteapp;
  constexpr int kResult = -1;  // success shows only in the file and the log
  if (!ra::IsUsableAppName(app_name)) return kResult;
  const std::wstring folder = ra::DataFolder(app_data_path());
  const std::wstring path = ra::RdpConfigPath(folder, app_name);
  ra::InFlight guard(path);
  if (!guard.owned()) return kResult;
  const std::string target = FsName(path);
  const std::string tmp = target + ".tmp";
  std::error_code ec;
  fs::remove(tmp, ec);
  if (fs::exists(target, ec)) return kResult;
  fs::create_directories(FsName(folder), ec);

  std::FILE* file = std::fopen(tmp.c_str(), "wb");
  if (file == nullptr) return kResult;
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
  const std::wstring url =
      zelt::common::CloudUrl(zelt::cloud::AppServiceBase(), L"/zelt/rds/app/config/download")
          .Query(L"groupName", group)
          .Query(L"appName", app_name);
  int downloaded = DownloadPart(file, url);
  bool closed = std::fclose(file) == 0;
  if (downloaded == 0 && closed) fs::rename(tmp, target, ec);
  if (downloaded != 0 || !closed || ec) {
    fs::remove(tmp, ec);
    return kResult;
  }
  ra::LogLine("download rdp config success [" + ws2s(app_name) + "] === \n");

  if (!display_name.empty()) {
    if (ra::HasControlCharacter(display_name)) {
      // A line end in it would add settings of its own to the file.
      ra::LogLine("display name refused (control characters) for [" + ws2s(app_name) + "]\n");
    } else {
      const std::string old_line = "remoteapplicationname:s:" + ws2s(app_name);
      const std::string new_line = "remoteapplicationname:s:" + ws2s(display_name);
      std::vector<std::string> lines;
      if (ra::ReadLines(path, &lines) && !lines.empty()) {
        std::string text;
        for (const std::string& line : lines) text += (line == old_line ? new_line : line) + "\n";
        ra::ReplaceFile(path, ".tmp", text);
      }
    }
  }

  const std::wstring password = CreateRDPPassword(group, GetUsername());
  const std::wstring sealed = password.empty() ? L"" : EncryptRDPPassword(ws2s(password));
  std::FILE* out = std::fopen(target.c_str(), "ab");
  if (out != nullptr) {
    const std::string lines =
        "username:s:" + ws2s(GetUsername()) + "\n" + ra::kPasswordLine + ws2s(sealed);
    std::fwrite(lines.data(), 1, lines.size(), out);
    std::fclose(out);
  }
  return kResult;
}

int User::DownloadPart(std::FILE* file, const std::wstring& url) {
  if (file == nullptr) return -1;
  zelt::platform::HttpRequest request;
  request.method = "GET";
  request.url = unicode2utf8(url);
  const std::string scheme = request.url.substr(0, request.url.find(':'));
  request.verify_certificate = scheme == "https";
  request.user_agent = "Brooknest PC Client";
  request.headers = {"Range: bytes=0-"};
  request.timeouts = {0, 60000, 30000, 30000};
  request.proxy = zelt::platform::GetUserProxyConfig(request.url);
  std::uint64_t written = 0;
  bool write_failed = false;
  zelt::platform::HttpResponse response;
  bool complete =
      zelt::platform::HttpPerform(request, &response, [&](const char* data, size_t size) {
        written += size;
        if (written > zelt::remoteapp::kMaxDownloadBytes ||
            std::fwrite(data, 1, size, file) != size) {
          write_failed = true;
          return false;
        }
        return true;
      });
  if (response.status_code == 0) return -1;
  if (response.status_code == 404) return -2;
  // Only the file itself counts: an error page must not become the configuration file.
  if (response.status_code != 200 && response.status_code != 206) return -3;
  if (!complete || write_failed || std::fflush(file) != 0) return -1;
  return 0;
}
