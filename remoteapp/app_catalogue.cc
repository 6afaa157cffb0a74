// The catalogue of the applications bound to the user: the list from the cloud service, the
// configuration files and icons in the data folder, and the removal of configuration files of
// applications that are no longer bound.
#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "common/cloud_url.h"
#include "common/files.h"
#include "common/library_constants.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/window_message.h"
#include "remoteapp/rdp_config.h"
#include "session/cloud.h"
#include "session/user.h"

namespace fs = std::filesystem;
namespace ra = zelt::remoteapp;

namespace {

struct AppListArgs {
  HWND hwnd;
  std::wstring group;
  std::wstring user;
  bool refresh;
  User* self;
};

// Members of the wrong type read as missing: 0 or empty.
std::int64_t Number(const Json::Value& object, const char* name) {
  const Json::Value& v = object[name];
  return v.isInt64() ? v.asInt64() : 0;
}

std::string Text(const Json::Value& object, const char* name) {
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : "";
}

// utf82unicode stops at a NUL; a NUL inside a name must stay visible so the name is refused.
std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  size_t start = 0;
  for (;;) {
    size_t nul = utf8.find('\0', start);
    wide += utf82unicode(utf8.substr(start, nul - start));
    if (nul == std::string::npos) return wide;
    wide += L'\0';
    start = nul + 1;
  }
}

}  // namespace

void User::GetAppListByUser(HWND hwnd, const std::wstring& group, const std::wstring& user,
                            bool refresh) {
  AppListArgs args{hwnd, group, user, refresh, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::GetAppListByUserProc,
                           &args);
}

void User::GetAppListByUserProc(void* arg) {
  AppListArgs args = zelt::common::TakeArgs<AppListArgs>(arg, m_bArgReceived);
  int result = args.self->api_getAppListByUser(args.hwnd, args.group, args.user, args.refresh);
  SendMessageW(args.hwnd, WM_APP_LIST_RESULT, static_cast<WPARAM>(result), 0);
}

int User::api_getAppListByUser(HWND hwnd, const std::wstring& group, const std::wstring& user,
                               bool refresh) {
  const std::wstring url = zelt::common::CloudUrl(zelt::cloud::AppServiceBase(),
                                                  L"/zelt/rds/app/config/getUserBindAppList")
                               .Query(L"groupName", group)
                               .Query(L"userName", user);
  zelt::cloud::Answer answer = zelt::cloud::Get(url);
  if (answer.code != 0) return answer.code;
  // No list, or something that is not one: nothing is touched.
  if (!answer.data.isArray()) return 0;

  const std::wstring folder = ra::DataFolder(app_data_path());
  std::error_code ec;
  fs::create_directories(ra::FsName(folder), ec);
  const std::wstring open_app = getNowOpenAppName();
  std::vector<std::unique_ptr<AppInfoMeta>> records;
  std::set<std::string> expected;  // file names of the configuration files
  for (const Json::Value& item : answer.data) {
    if (!item.isObject()) continue;
    auto app = std::make_unique<AppInfoMeta>();
    app->app_id = Number(item, "id");
    app->group_name = Wide(Text(item, "groupName"));
    app->app_name = Wide(Text(item, "appName"));
    app->custom_app_name = Wide(Text(item, "customAppName"));
    app->file_name = Wide(Text(item, "fileName"));
    app->file_size = Number(item, "fileSize");
    app->file_suffix = Text(item, "fileSuffix");
    app->file_md5 = Text(item, "fileMd5");
    app->open_flag = app->app_name == open_app ? 1 : 0;
    // An application whose name cannot be a file name cannot be opened: no tile for it.
    if (!ra::IsUsableAppName(app->app_name)) continue;

    const std::wstring path = ra::RdpConfigPath(folder, app->app_name);
    const std::string target = ra::FsName(path);
    expected.insert(fs::path(target).filename().string());
    bool fetch = true;
    if (fs::exists(target, ec)) {
      if (!refresh) {
        std::FILE* f = std::fopen(target.c_str(), "rb");
        if (f != nullptr) {
          bool sized = std::fseek(f, 0, SEEK_END) == 0;
          long length = sized ? std::ftell(f) : -1;
          std::fclose(f);
          fetch = length < 0 || length < app->file_size;
        }
      }
      // The download never overwrites, so a file to fetch again goes first.
      if (fetch) fs::remove(target, ec);
    }
    if (fetch) DownloadRdpConfig(hwnd, group, app->app_name, app->custom_app_name);

    const std::string icon_url = Text(item, "appIcon");
    if (!icon_url.empty()) {
      const std::string icon = ra::FsName(folder) + "/" + std::to_string(app->app_id) + ".ico";
      if (refresh) fs::remove(icon, ec);
      if (!fs::exists(icon, ec)) DownloadSoftwareIcon(hwnd, app->app_id, s2ws(icon_url));
    }
    records.push_back(std::move(app));
  }

  // Configuration files of applications no longer bound: only "rdp" exactly, only files
  // directly in the folder.
  for (const auto& entry : fs::directory_iterator(ra::FsName(folder), ec)) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (GetFileSuffix(utf82unicode(name)) != L"rdp" || expected.count(name)) continue;
    fs::remove(entry.path(), type_ec);
  }

  std::vector<AppInfoMeta*> list;
  for (const auto& app : records) list.push_back(app.get());
  {
    std::lock_guard<std::mutex> lock(app_records_mutex_);
    app_records_.push_back(std::move(records));
    if (app_records_.size() > 2) app_records_.erase(app_records_.begin());
  }
  SetAppList(std::move(list));
  return 0;
}

int User::DownloadSoftwareIcon(HWND /*hwnd*/, std::int64_t app_id, const std::wstring& icon_url) {
  constexpr int kResult = -1;  // carries no information
  const std::string icon =
      ra::FsName(ra::DataFolder(app_data_path())) + "/" + std::to_string(app_id) + ".ico";
  const std::string tmp = icon + ".tmp";
  std::error_code ec;
  fs::remove(tmp, ec);
  if (fs::exists(icon, ec)) return kResult;
  std::FILE* file = std::fopen(tmp.c_str(), "wb");
  if (file == nullptr) return kResult;
  int downloaded = DownloadPart(file, icon_url);
  bool closed = std::fclose(file) == 0;
  if (downloaded == 0 && closed) fs::rename(tmp, icon, ec);
  if (downloaded != 0 || !closed || ec) fs::remove(tmp, ec);
  return kResult;
}
