// The server's calls to the cloud configuration service: the group's application list mirrored
// into tb_yx_apps, bound users, binding, unbinding, deleting users and applications, renaming,
// and the uploads of configuration files and icons. Each call stands alone; the background
// operations run them on their own workers.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/codepage.h"
#include "server/publish_api.h"
#include "server/server_cloud_internal.h"
#include "session/cloud.h"
#include "session/user.h"
#include "session/win_http_client.h"

namespace {

using zelt::server_cloud::Endpoint;
using zelt::server_cloud::Int64;
using zelt::server_cloud::QueryValue;
using zelt::server_cloud::Text;

std::string Now() { return zelt::common::NowText(); }

// "&name=v1&name=v2..." with each value encoded.
std::wstring Repeated(const wchar_t* name, const std::vector<std::wstring>& values) {
  std::wstring out;
  for (const std::wstring& v : values) out += L"&" + std::wstring(name) + L"=" + QueryValue(v);
  return out;
}

// The answer of an upload, parsed from the text converted to the ANSI code page.
bool ParseAnswer(const std::wstring& response, Json::Value* root) {
  std::string text = ws2s(response);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return !text.empty() && reader->parse(text.data(), text.data() + text.size(), root, &errors) &&
         root->isObject();
}

// "code" of an answer object, false when there is no integer "code".
bool AnswerCode(const Json::Value& root, int* code) {
  const Json::Value& c = root["code"];
  if (c.isNull() || !c.isInt()) return false;
  *code = c.asInt();
  return true;
}

struct GroupArgs {
  HWND hwnd;
  std::wstring group;
  User* self;
};
struct NameArgs {
  HWND hwnd;
  std::wstring name;
  User* self;
};
struct NameListArgs {
  HWND hwnd;
  std::wstring name;
  std::vector<std::wstring> list;
  User* self;
};
struct ListArgs {
  HWND hwnd;
  std::vector<std::wstring> list;
  User* self;
};
struct RenameArgs {
  HWND hwnd;
  std::wstring name;
  std::int32_t id;
  User* self;
};

template <class Args>
void Start(zelt::common::Workers& owner, std::atomic<bool>& received, std::mutex& serial,
           void (*proc)(void*), Args args) {
  zelt::common::RunHandOff(owner, received, serial, proc, &args);
}

}  // namespace

// ---- background operations ----

void User::GetAppsByGroup(HWND hwnd, const std::wstring& group) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::GetAppsByGroupProc,
        GroupArgs{hwnd, group, this});
}
void User::GetAppsByGroupProc(void* arg) {
  auto a = zelt::common::TakeArgs<GroupArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  int r = a.self->api_getAppsByGroup(a.hwnd, a.group);
  SendMessageW(a.hwnd, WM_APPS_BY_GROUP_RESULT, static_cast<WPARAM>(r), 0);
}

void User::GetAppBindUsers(HWND hwnd, const std::wstring& app_name) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::GetAppBindUsersProc,
        NameArgs{hwnd, app_name, this});
}
void User::GetAppBindUsersProc(void* arg) {
  auto a = zelt::common::TakeArgs<NameArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  int r = a.self->api_getAppBindUsers(a.hwnd, a.name);
  SendMessageW(a.hwnd, WM_APP_BIND_USERS_RESULT, static_cast<WPARAM>(r), 0);
}

void User::SetUserAuth(HWND hwnd, const std::wstring& app_name,
                       const std::vector<std::wstring>& user_names) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::SetUserAuthProc,
        NameListArgs{hwnd, app_name, user_names, this});
}
void User::SetUserAuthProc(void* arg) {
  auto a = zelt::common::TakeArgs<NameListArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  int r = a.self->api_setUserAuth(a.hwnd, a.name, a.list);
  SendMessageW(a.hwnd, WM_SET_USER_AUTH_RESULT, static_cast<WPARAM>(r), 0);
}

void User::UnBindAllUsers(HWND hwnd, const std::wstring& app_name) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::UnBindAllUsersProc,
        NameArgs{hwnd, app_name, this});
}
void User::UnBindAllUsersProc(void* arg) {
  auto a = zelt::common::TakeArgs<NameArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  int r = a.self->api_unBindAllUsers(a.hwnd, a.name);
  SendMessageW(a.hwnd, WM_UNBIND_ALL_USERS_RESULT, static_cast<WPARAM>(r), 0);
}

void User::DeleteUsers(HWND hwnd, const std::vector<std::wstring>& user_names) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::DeleteUsersProc,
        ListArgs{hwnd, user_names, this});
}
void User::DeleteUsersProc(void* arg) {
  auto a = zelt::common::TakeArgs<ListArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  int r = a.self->api_deleteUsers(a.hwnd, a.list);
  SendMessageW(a.hwnd, WM_DELETE_USERS_RESULT, static_cast<WPARAM>(r), 0);
}

void User::DeleteApp(HWND hwnd, const std::vector<std::wstring>& app_names) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::DeleteAppProc,
        ListArgs{hwnd, app_names, this});
}
void User::DeleteAppProc(void* arg) {
  auto a = zelt::common::TakeArgs<ListArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  int r = a.self->api_deleteApp(a.hwnd, a.list);
  SendMessageW(a.hwnd, WM_DELETE_APP_RESULT, static_cast<WPARAM>(r), 0);
}

void User::UpdateSoftwareName(HWND hwnd, const std::wstring& custom_name, std::int32_t cloud_id) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::UpdateSoftwareNameProc,
        RenameArgs{hwnd, custom_name, cloud_id, this});
}
void User::UpdateSoftwareNameProc(void* arg) {
  auto a = zelt::common::TakeArgs<RenameArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  int r = a.self->api_updateSoftwareName(a.hwnd, a.name, a.id);
  SendMessageW(a.hwnd, WM_APP_NAME_UPDATED, static_cast<WPARAM>(r), 0);
}

void User::UploadSoftwareIcon(HWND hwnd, const std::wstring& app_name, std::int32_t cloud_id) {
  Start(workers_, m_bArgReceived, handoff_mutex_, &User::UploadSoftwareIconProc,
        RenameArgs{hwnd, app_name, cloud_id, this});
}
void User::UploadSoftwareIconProc(void* arg) {
  auto a = zelt::common::TakeArgs<RenameArgs>(arg, m_bArgReceived);
  if (a.self == nullptr) return;
  a.self->api_uploadSoftwareIcon(a.hwnd, a.name, a.id);
}

// ---- synchronous bodies ----

int User::api_getAppsByGroup(HWND, const std::wstring& group) {
  zelt::cloud::Answer answer =
      zelt::cloud::Get(Endpoint(L"getAppList") + L"?groupName=" + QueryValue(group));
  // Only a list replaces the table; any other answer leaves it as it was.
  if (answer.code != 0 || !answer.data.isArray()) return answer.code;
  DeleteAppsTable();
  for (const Json::Value& app : answer.data) {
    UpdateAppInfo(utf82unicode(Text(app, "groupName")), utf82unicode(Text(app, "appName")),
                  utf82unicode(Text(app, "customAppName")), utf82unicode(Text(app, "fileName")),
                  Text(app, "fileSuffix"), Text(app, "fileMd5"), Int64(app, "fileSize"),
                  Int64(app, "id"));
  }
  return answer.code;
}

int User::api_getAppBindUsers(HWND, const std::wstring& app_name) {
  zelt::cloud::Answer answer =
      zelt::cloud::Get(Endpoint(L"getAppBindUserList") + L"?groupName=" + QueryValue(GetGroup()) +
                       L"&appName=" + QueryValue(app_name));
  if (answer.code != 0 || !answer.data.isArray()) return answer.code;
  std::vector<AuthUserInfo> users;
  for (const Json::Value& u : answer.data) {
    AuthUserInfo info;
    info.id = Int64(u, "id");
    info.app_id = Int64(u, "appId");
    info.username = utf82unicode(Text(u, "username"));
    info.auth_status = static_cast<std::int32_t>(Int64(u, "authStatus"));
    users.push_back(std::move(info));
  }
  setAuthUsers(std::move(users));
  return answer.code;
}

int User::api_setUserAuth(HWND, const std::wstring& app_name,
                          const std::vector<std::wstring>& user_names) {
  return zelt::cloud::Post(Endpoint(L"bindUser") + L"?groupName=" + QueryValue(GetGroup()) +
                               L"&appName=" + QueryValue(app_name) +
                               Repeated(L"userNames", user_names),
                           "")
      .code;
}

int User::api_unBindAllUsers(HWND, const std::wstring& app_name) {
  return zelt::cloud::Post(Endpoint(L"unBindAllUser") + L"?groupName=" + QueryValue(GetGroup()) +
                               L"&appName=" + QueryValue(app_name),
                           "")
      .code;
}

int User::api_deleteUsers(HWND, const std::vector<std::wstring>& user_names) {
  return zelt::cloud::Post(Endpoint(L"delUserByAdmin") + L"?groupName=" + QueryValue(GetGroup()) +
                               Repeated(L"userNames", user_names),
                           "")
      .code;
}

int User::api_deleteApp(HWND, const std::vector<std::wstring>& app_names) {
  int code = zelt::cloud::Post(Endpoint(L"del") + L"?groupName=" + QueryValue(GetGroup()) +
                                   Repeated(L"appNames", app_names),
                               "")
                 .code;
  if (code != 0) return code;
  if (!DeleteAppsByAppName(app_names)) {
    CreateSoftwareLog(Now() + ws2s(L": 删除应用失败 \n"));
    return code;
  }
  for (const std::wstring& name : app_names) {
    // Names come from the cloud: one that is no plain file name touches no file.
    std::string why = zelt::publish::UnsafeNameReason(name);
    if (!why.empty()) {
      CreateSoftwareLog(Now() + ": RDP file of \"" + unicode2utf8(name) + "\" kept, " + why + "\n");
      continue;
    }
    std::remove(zelt::platform::WideToUtf8(zelt::publish::DataFile(name + L".rdp")).c_str());
  }
  CreateSoftwareLog(Now() + ws2s(L": 删除应用成功 \n"));
  return code;
}

int User::api_updateSoftwareName(HWND hwnd, const std::wstring& custom_name,
                                 std::int32_t cloud_id) {
  WinHttpClient client(Endpoint(L"updateCustomName") + L"?groupName=" + QueryValue(GetGroup()) +
                       L"&appId=" + std::to_wstring(cloud_id) + L"&customAppName=" +
                       QueryValue(custom_name));
  client.SetTimeouts(0, 10000, 10000, 10000);
  // No headers of its own, but the token the service checks on every write.
  std::string token = zelt::server_cloud::Token();
  if (!token.empty()) client.SetExtraHeaders(utf82unicode("token: " + token + "\r\n"));
  bool sent = client.Send(L"POST");
  zelt::cloud::Answer answer = zelt::cloud::Evaluate(sent, client);
  if (answer.code == 0 && answer.data.isObject()) {
    std::wstring name = utf82unicode(Text(answer.data, "customAppName"));
    UpdateAppName(GetGroup(), name, cloud_id);
    SendMessageW(hwnd, WM_APP_NAME_UPDATED, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  return answer.code;
}

int User::api_uploadSoftwareIcon(HWND, const std::wstring&, std::int32_t cloud_id) {
  std::wstring path = zelt::publish::DataFile(std::to_wstring(cloud_id) + L".ico");
  if (FileExists(path) != 1) return -1;
  return UploadLocalSoftwareIcon(path, cloud_id) ? 0 : -2;
}

// ---- uploads ----

namespace {

// Opens the file for an upload: false when it is missing, empty or unreadable.
std::FILE* OpenUpload(const std::wstring& path, std::int64_t* size) {
  if (FileExists(path) != 1 || FolderExists(path) == 1) return nullptr;
  *size = GetFileSize(path);
  if (*size <= 0) return nullptr;
  return std::fopen(zelt::platform::WideToUtf8(path).c_str(), "rb");
}

}  // namespace

bool User::UploadRDPConfig(const std::wstring& path) {
  std::int64_t size = 0;
  std::FILE* file = OpenUpload(path, &size);
  if (file == nullptr) return false;
  const std::wstring file_name = GetFileName(path, false);
  const std::wstring app_name = GetFileName2(file_name);
  std::wstring url = Endpoint(L"upload") + L"?groupName=" + QueryValue(GetGroup()) + L"&appName=" +
                     QueryValue(app_name);
  std::wstring response;
  int sent =
      UploadPart(file, file_name.c_str(), L"rdp", url.c_str(), 0, size, response, false, false);
  std::fclose(file);
  if (sent != 0 || response.empty()) return false;

  Json::Value root;
  int code = 0;
  if (!ParseAnswer(response, &root) || !AnswerCode(root, &code) || code != 0) return false;
  const Json::Value& data = root["data"];
  if (!data.isObject()) return true;
  const std::int64_t id = Int64(data, "id");
  bool recorded = UpdateAppInfo(s2ws(Text(data, "groupName")), s2ws(Text(data, "appName")), L"",
                                s2ws(Text(data, "fileName")), Text(data, "fileSuffix"),
                                Text(data, "fileMd5"), Int64(data, "fileSize"), id);
  if (recorded && RenameFile(zelt::publish::DataFile(app_name + L".ico"),
                             zelt::publish::DataFile(std::to_wstring(id) + L".ico"), 0) != 0) {
    UploadSoftwareIcon(nullptr, app_name, static_cast<std::int32_t>(id));
  }
  return true;
}

bool User::UploadLocalSoftwareIcon(const std::wstring& path, std::int32_t cloud_id) {
  std::int64_t size = 0;
  std::FILE* file = OpenUpload(path, &size);
  if (file == nullptr) return false;
  std::wstring url = Endpoint(L"uploadIcon") + L"?groupName=" + QueryValue(GetGroup()) +
                     L"&appId=" + std::to_wstring(cloud_id);
  std::wstring response;
  int sent = UploadPart(file, GetFileName(path, false).c_str(), L"rdp", url.c_str(), 0, size,
                        response, false, true);
  std::fclose(file);
  Json::Value root;
  int code = 0;
  return sent == 0 && !response.empty() && ParseAnswer(response, &root) &&
         AnswerCode(root, &code) && code == 0;
}
