#include "services/cloudd/service.h"

#include <json/json.h>
#include <openssl/crypto.h>

#include <any>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "services/cloudd/json_answers.h"
#include "services/cloudd/query.h"
#include "services/cloudd/request_log.h"
#include "services/cloudd/router.h"
#include "services/cloudd/store.h"

namespace zelt::cloudd {
namespace {

constexpr char kTunnelListPrefix[] = "/zelt/rds/api/app/list/";
constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kIconPath[] = "/zelt/rds/app/config/icon";
// Cached answers: bytes in all, and open files (downloads kept ready for sendfile).
constexpr size_t kCacheBytes = 64 * 1024 * 1024;
constexpr size_t kCacheFiles = 1024;

bool ParseId(const std::string& text, int64_t* out) {
  size_t v = 0;
  if (!ParseSize(text, 1, static_cast<size_t>(INT64_MAX), &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

void Reply(HttpResponse* res, int status, const Json::Value& data = Json::Value()) {
  Json::Value body(Json::objectValue);
  body["code"] = 0;
  body["msg"] = "ok";
  body["data"] = data;
  res->status = status;
  res->content_type = kJsonType;
  res->body = ToJson(body);
}

// Error answers carry the HTTP status as "code" too, so a caller that ignores the status
// still sees a failure.
void FailWith(HttpResponse* res, int status, const std::string& message) {
  Json::Value body(Json::objectValue);
  body["code"] = status;
  body["msg"] = message;
  body["data"] = Json::Value();
  *res = HttpResponse();
  res->status = status;
  res->content_type = kJsonType;
  res->body = ToJson(body);
}

// Answers a removal: the number removed, or a 500 with `failure` when the store failed.
void ReplyDeleted(HttpResponse* res, StoreResult result, int deleted, const std::string& failure) {
  if (result != StoreResult::kOk) return FailWith(res, 500, failure);
  Json::Value data(Json::objectValue);
  data["deleted"] = deleted;
  Reply(res, 200, data);
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool ValidHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
  }
  return true;
}

// The query of one request, checked as a whole before the request is admitted.
class Query {
 public:
  // False (and the answer written) when the query cannot be used.
  bool Parse(std::string_view raw, HttpResponse* res) {
    auto values = ParseQuery(raw);
    if (!values) {
      FailWith(res, 400, "broken percent escape in the query");
      return false;
    }
    for (const auto& [name, value] : *values) {
      // The name goes into the answer only once it is known to be clean text.
      if (std::string why = CheckText(name); !why.empty()) {
        FailWith(res, 400, "a query name " + why);
        return false;
      }
      if (std::string why = CheckText(value); !why.empty()) {
        FailWith(res, 400, "query value " + name + " " + why);
        return false;
      }
    }
    values_ = std::move(*values);
    return true;
  }

  // A value that is present and not empty, or null.
  const std::string* Find(const char* name) const {
    auto it = values_.find(name);
    return it == values_.end() || it->second.empty() ? nullptr : &it->second;
  }

  // A value that must be present and not empty.
  bool Required(const char* name, std::string* out, HttpResponse* res) const {
    const std::string* v = Find(name);
    if (!v) {
      FailWith(res, 400, std::string("missing query value ") + name);
      return false;
    }
    *out = *v;
    return true;
  }

  // A value that must be present but may be empty.
  bool Present(const char* name, std::string* out, HttpResponse* res) const {
    auto it = values_.find(name);
    if (it == values_.end()) {
      FailWith(res, 400, std::string("missing query value ") + name);
      return false;
    }
    *out = it->second;
    return true;
  }

  bool RequiredId(const char* name, int64_t* out, HttpResponse* res) const {
    std::string text;
    if (!Required(name, &text, res)) return false;
    if (!ParseId(text, out)) {
      FailWith(res, 400, std::string("query value ") + name + " is not a positive number");
      return false;
    }
    return true;
  }

  // Every non-empty value of a repeated name; at least one.
  bool RequiredList(const char* name, std::vector<std::string>* out, HttpResponse* res) const {
    auto [first, last] = values_.equal_range(name);
    for (auto it = first; it != last; ++it) {
      if (!it->second.empty()) out->push_back(it->second);
    }
    if (out->empty()) {
      FailWith(res, 400, std::string("missing query value ") + name);
      return false;
    }
    return true;
  }

 private:
  QueryValues values_;
};

// The group named in a tunnel-list path, percent-decoded like a query value; empty with the
// answer written when it cannot be used.
std::string TunnelGroup(const HttpRequest& req, HttpResponse* res) {
  auto group = PercentDecode(std::string_view(req.path).substr(sizeof kTunnelListPrefix - 1));
  if (!group) {
    FailWith(res, 400, "broken percent escape in the path");
    return {};
  }
  if (group->empty()) {
    FailWith(res, 400, "missing group in the path");
    return {};
  }
  if (std::string why = CheckText(*group); !why.empty()) {
    FailWith(res, 400, "group in the path " + why);
    return {};
  }
  return std::move(*group);
}

// One request on its way through a handler.
struct Call {
  CloudStore* store;
  const ServiceOptions* options;
  AnswerCache* cache;
  const HttpRequest& req;
  HttpResponse* res;
  const Query& q;
  const Caller& caller;
  std::string cache_group;
  std::string cache_key;  // empty: the answer is not kept

  // The base of the icon addresses handed out: --public-url, else the Host the client used.
  std::string BaseUrl() const {
    if (!options->public_url.empty()) return options->public_url;
    const char* scheme = options->tls ? "https://" : "http://";
    if (const std::string* host = req.Header("Host"); host && ValidHost(*host)) {
      return scheme + *host;
    }
    const std::string& addr = req.local_addr;
    return scheme + (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" +
           std::to_string(req.local_port);
  }

  std::string IconBase(const std::string& group) const {
    return BaseUrl() + kIconPath + "?groupName=" + PercentEncode(group) + "&appId=";
  }

  // Sends a read answer and keeps it under the group's change number it was built from.
  void Answer(uint64_t gen, std::shared_ptr<CachedAnswer> answer) {
    Fill(res, *answer);
    if (!cache_key.empty()) cache->Put(cache_group, cache_key, gen, std::move(answer));
  }

  void AnswerJson(uint64_t gen, std::string json) {
    auto answer = std::make_shared<CachedAnswer>();
    answer->content_type = kJsonType;
    answer->body = std::make_shared<const std::string>(std::move(json));
    Answer(gen, std::move(answer));
  }

  void AnswerFile(uint64_t gen, FileBody body, const char* content_type) {
    auto answer = std::make_shared<CachedAnswer>();
    answer->content_type = content_type;
    answer->file = std::move(body.file);
    answer->body = std::move(body.bytes);
    // A Range header (the libraries send "bytes=0-") gets 206 and the asked part.
    answer->ranges = true;
    Answer(gen, std::move(answer));
  }

  static void Fill(HttpResponse* res, const CachedAnswer& a) {
    res->status = 200;
    res->content_type = a.content_type;
    res->shared_body = a.body;
    res->file = a.file;
    res->ranges = a.ranges;
  }
};

void GetAppList(Call& c) {
  std::string group;
  if (!c.q.Required("groupName", &group, c.res)) return;
  AppListWriter writer(nullptr);
  uint64_t gen = 0;
  if (c.store->ListApps(
          group, nullptr, [&](const AppRow& r) { writer.Add(r); }, &gen) != StoreResult::kOk) {
    return FailWith(c.res, 500, "cannot read the applications");
  }
  c.AnswerJson(gen, writer.Finish());
}

void GetUserBindAppList(Call& c) {
  std::string group, user;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.Required("userName", &user, c.res)) {
    return;
  }
  std::string icon_base = c.IconBase(group);
  AppListWriter writer(&icon_base);
  uint64_t gen = 0;
  if (c.store->ListApps(
          group, &user, [&](const AppRow& r) { writer.Add(r); }, &gen) != StoreResult::kOk) {
    return FailWith(c.res, 500, "cannot read the applications");
  }
  c.AnswerJson(gen, writer.Finish());
}

void GetAppBindUserList(Call& c) {
  std::string group, name;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.Required("appName", &name, c.res)) return;
  std::vector<BindingRecord> bindings;
  uint64_t gen = 0;
  if (c.store->ListBindings(group, name, &bindings, &gen) != StoreResult::kOk) {
    return FailWith(c.res, 500, "cannot read the bindings");
  }
  Json::Value data(Json::arrayValue);
  for (const auto& b : bindings) {
    Json::Value v(Json::objectValue);
    v["id"] = static_cast<Json::Int64>(b.id);
    v["appId"] = static_cast<Json::Int64>(b.app_id);
    v["username"] = b.user_name;
    v["authStatus"] = b.auth_status;
    data.append(std::move(v));
  }
  HttpResponse answer;
  Reply(&answer, 200, data);
  c.AnswerJson(gen, std::move(answer.body));
}

// Answers a stored file, or the error for a missing one (`missing`, 404) or a failed read.
void AnswerStored(Call& c, StoreResult result, FileBody body, uint64_t gen,
                  const char* content_type, const char* missing, const char* broken) {
  switch (result) {
    case StoreResult::kNotFound:
      return FailWith(c.res, 404, missing);
    case StoreResult::kFailed:
      return FailWith(c.res, 500, broken);
    case StoreResult::kOk:
      break;
  }
  c.AnswerFile(gen, std::move(body), content_type);
}

void Download(Call& c) {
  std::string group, name;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.Required("appName", &name, c.res)) return;
  FileBody body;
  uint64_t gen = 0;
  StoreResult result = c.store->ReadFile(group, name, &body, &gen);
  AnswerStored(c, result, std::move(body), gen, "application/octet-stream", "no such application",
               "stored file is missing");
}

void Icon(Call& c) {
  std::string group;
  int64_t id = 0;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.RequiredId("appId", &id, c.res)) return;
  FileBody body;
  uint64_t gen = 0;
  StoreResult result = c.store->ReadIcon(group, id, &body, &gen);
  AnswerStored(c, result, std::move(body), gen, "image/x-icon", "no such icon",
               "stored icon is missing");
}

// The uploaded part, flushed to disk; false with the answer written when there is none.
bool TakePart(Call& c, const char* name) {
  const UploadedPart& part = c.req.part;
  if (!part.found) {
    FailWith(c.res, 400, std::string("multipart part \"") + name + "\" missing");
    return false;
  }
  if (part.file->size() == 0) {
    FailWith(c.res, 400, std::string("multipart part \"") + name + "\" is empty");
    return false;
  }
  if (!part.file->Finish()) {
    FailWith(c.res, 500, "cannot store the upload");
    return false;
  }
  return true;
}

void Upload(Call& c) {
  std::string group, name;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.Required("appName", &name, c.res)) return;
  if (!TakePart(c, "file")) return;
  // The file name is kept as text only; what is on disk is named by the store.
  std::string file_name = c.req.part.filename;
  if (file_name.empty() || !CheckText(file_name).empty() ||
      file_name.find_first_of("/\\") != std::string::npos) {
    file_name = name + ".rdp";
  }
  size_t dot = file_name.rfind('.');
  std::string suffix = dot == std::string::npos ? std::string() : file_name.substr(dot + 1);
  AppRecord a;
  if (c.store->PutApp(group, name, file_name, suffix, c.req.part.file.get(), &a) !=
      StoreResult::kOk) {
    return FailWith(c.res, 500, "cannot store the file");
  }
  Json::Value data(Json::objectValue);
  data["id"] = static_cast<Json::Int64>(a.id);
  data["groupName"] = a.group_name;
  data["appName"] = a.app_name;
  data["fileName"] = a.file_name;
  data["fileSuffix"] = a.file_suffix;
  data["fileMd5"] = a.file_md5;
  data["fileSize"] = static_cast<Json::Int64>(a.file_size);
  Reply(c.res, 200, data);
}

void UploadIcon(Call& c) {
  std::string group;
  int64_t id = 0;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.RequiredId("appId", &id, c.res)) return;
  if (!TakePart(c, "icon")) return;
  switch (c.store->PutIcon(group, id, c.req.part.file.get())) {
    case StoreResult::kNotFound:
      return FailWith(c.res, 404, "no such application");
    case StoreResult::kFailed:
      return FailWith(c.res, 500, "cannot store the icon");
    case StoreResult::kOk:
      break;
  }
  Json::Value data(Json::objectValue);
  data["id"] = static_cast<Json::Int64>(id);
  data["appIcon"] = c.IconBase(group) + std::to_string(id);
  Reply(c.res, 200, data);
}

void BindUser(Call& c) {
  std::string group, name;
  std::vector<std::string> users;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.Required("appName", &name, c.res) ||
      !c.q.RequiredList("userNames", &users, c.res)) {
    return;
  }
  int removed = 0;
  switch (c.store->SetBindings(group, name, users, &removed)) {
    case StoreResult::kNotFound:
      return FailWith(c.res, 404, "no such application");
    case StoreResult::kFailed:
      return FailWith(c.res, 500, "cannot store the bindings");
    case StoreResult::kOk:
      break;
  }
  Reply(c.res, 200);
}

void UnBindAllUser(Call& c) {
  std::string group, name;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.Required("appName", &name, c.res)) return;
  int deleted = 0;
  StoreResult result = c.store->SetBindings(group, name, {}, &deleted);
  if (result == StoreResult::kNotFound) return FailWith(c.res, 404, "no such application");
  ReplyDeleted(c.res, result, deleted, "cannot remove the bindings");
}

void DelUserByAdmin(Call& c) {
  std::string group;
  std::vector<std::string> users;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.RequiredList("userNames", &users, c.res)) {
    return;
  }
  int deleted = 0;
  StoreResult result = c.store->DeleteUsers(group, users, &deleted);
  ReplyDeleted(c.res, result, deleted, "cannot remove the users");
}

void Del(Call& c) {
  std::string group;
  std::vector<std::string> names;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.RequiredList("appNames", &names, c.res)) {
    return;
  }
  int deleted = 0;
  StoreResult result = c.store->DeleteApps(group, names, &deleted);
  ReplyDeleted(c.res, result, deleted, "cannot delete the applications");
}

void UpdateCustomName(Call& c) {
  std::string group, custom;
  int64_t id = 0;
  if (!c.q.Required("groupName", &group, c.res) || !c.q.RequiredId("appId", &id, c.res) ||
      !c.q.Present("customAppName", &custom, c.res)) {
    return;
  }
  switch (c.store->Rename(group, id, custom)) {
    case StoreResult::kNotFound:
      return FailWith(c.res, 404, "no such application");
    case StoreResult::kFailed:
      return FailWith(c.res, 500, "cannot store the name");
    case StoreResult::kOk:
      break;
  }
  Json::Value data(Json::objectValue);
  data["customAppName"] = custom;
  Reply(c.res, 200, data);
}

// A user's tunnel lists are its own; the server role and the operator see the group's.
const std::string* OwnerScope(const Caller& caller) {
  return caller.kind == Caller::Kind::kUser ? &caller.user : nullptr;
}

void SaveTunnelList(Call& c) {
  std::string group;
  if (!c.q.Required("groupName", &group, c.res)) return;
  std::string text;
  if (!c.req.Body(&text)) return FailWith(c.res, 500, "cannot read the request body");
  Json::Value body;
  if (!ParseJsonInput(text, JsonLimits(), &body)) return FailWith(c.res, 400, "body is not JSON");
  if (!body.isArray()) return FailWith(c.res, 400, "body is not a JSON array of tunnels");
  if (body.size() > kMaxTunnelsPerUpload) return FailWith(c.res, 400, "too many tunnels");
  std::vector<TunnelRecord> tunnels;
  for (Json::ArrayIndex i = 0; i < body.size(); ++i) {
    TunnelRecord t;
    std::string why;
    if (!ReadTunnel(body[i], &t, &why)) {
      return FailWith(c.res, 400, "tunnel " + std::to_string(i) + " " + why);
    }
    tunnels.push_back(std::move(t));
  }
  if (c.store->SaveTunnels(group, OwnerScope(c.caller), &tunnels) != StoreResult::kOk) {
    return FailWith(c.res, 500, "cannot store the tunnels");
  }
  Json::Value data(Json::arrayValue);
  for (const auto& t : tunnels) data.append(TunnelJson(t));
  Reply(c.res, 200, data);
}

void TunnelList(Call& c) {
  std::string group = TunnelGroup(c.req, c.res);
  if (group.empty()) return;
  std::vector<TunnelRecord> tunnels;
  uint64_t gen = 0;
  if (c.store->ListTunnels(group, OwnerScope(c.caller), &tunnels, &gen) != StoreResult::kOk) {
    return FailWith(c.res, 500, "cannot read the tunnels");
  }
  Json::Value data(Json::arrayValue);
  for (const auto& t : tunnels) data.append(TunnelJson(t));
  HttpResponse answer;
  Reply(&answer, 200, data);
  c.AnswerJson(gen, std::move(answer.body));
}

// The cache key of a read route's answer with the group it belongs to; false when the request
// lacks what the key needs (the handler then answers the error).
using KeyFn = bool (*)(const Call& c, std::string* group, std::string* key);

constexpr char kSep = '\x01';  // cannot occur in a checked text

bool KeyOfGroup(const Call& c, char kind, const char* second, std::string* group,
                std::string* key) {
  const std::string* g = c.q.Find("groupName");
  const std::string* s = second ? c.q.Find(second) : nullptr;
  if (!g || (second && !s)) return false;
  *group = *g;
  *key = std::string(1, kind) + kSep + *g;
  if (s) *key += kSep + *s;
  return true;
}

bool AppListKey(const Call& c, std::string* group, std::string* key) {
  return KeyOfGroup(c, 'A', nullptr, group, key);
}
bool UserListKey(const Call& c, std::string* group, std::string* key) {
  if (!KeyOfGroup(c, 'U', "userName", group, key)) return false;
  *key += kSep + c.BaseUrl();  // the icon addresses depend on it
  return true;
}
bool BindingsKey(const Call& c, std::string* group, std::string* key) {
  return KeyOfGroup(c, 'B', "appName", group, key);
}
bool DownloadKey(const Call& c, std::string* group, std::string* key) {
  return KeyOfGroup(c, 'D', "appName", group, key);
}
bool IconKey(const Call& c, std::string* group, std::string* key) {
  return KeyOfGroup(c, 'I', "appId", group, key);
}
bool TunnelListKey(const Call& c, std::string* group, std::string* key) {
  HttpResponse ignored;
  *group = TunnelGroup(c.req, &ignored);
  if (group->empty()) return false;
  const std::string* owner = OwnerScope(c.caller);
  *key = std::string(1, 'T') + kSep + *group + kSep + (owner ? "u" + *owner : "*");
  return true;
}

using Handler = void (*)(Call&);

struct Route {
  bool write;  // POST on the write workers; else GET (and HEAD)
  const char* path;
  Handler handler;
  Rule rule;              // who may call it, besides a member of the group it names
  const char* user_name;  // the query value naming the user, for Rule::kSelfOrServer
  BodyUse body;
  const char* part;  // the multipart part kept, for BodyUse::kMultipart
  KeyFn key;         // the answer is cached under this key; null: never
};

// Every endpoint and who may call it. The tunnel list has its group in the path and comes last.
const Route kRoutes[] = {
    {false, "/zelt/rds/app/config/getAppList", GetAppList, Rule::kGroupServer, nullptr,
     BodyUse::kIgnore, "", AppListKey},
    {false, "/zelt/rds/app/config/getUserBindAppList", GetUserBindAppList, Rule::kSelfOrServer,
     "userName", BodyUse::kIgnore, "", UserListKey},
    {false, "/zelt/rds/app/config/getAppBindUserList", GetAppBindUserList, Rule::kGroupServer,
     nullptr, BodyUse::kIgnore, "", BindingsKey},
    {false, "/zelt/rds/app/config/download", Download, Rule::kBoundOrServer, nullptr,
     BodyUse::kIgnore, "", DownloadKey},
    {false, kIconPath, Icon, Rule::kBoundOrServer, nullptr, BodyUse::kIgnore, "", IconKey},
    {true, "/zelt/rds/app/config/upload", Upload, Rule::kGroupServer, nullptr, BodyUse::kMultipart,
     "file", nullptr},
    {true, "/zelt/rds/app/config/uploadIcon", UploadIcon, Rule::kGroupServer, nullptr,
     BodyUse::kMultipart, "icon", nullptr},
    {true, "/zelt/rds/app/config/bindUser", BindUser, Rule::kGroupServer, nullptr, BodyUse::kIgnore,
     "", nullptr},
    {true, "/zelt/rds/app/config/unBindAllUser", UnBindAllUser, Rule::kGroupServer, nullptr,
     BodyUse::kIgnore, "", nullptr},
    {true, "/zelt/rds/app/config/delUserByAdmin", DelUserByAdmin, Rule::kGroupServer, nullptr,
     BodyUse::kIgnore, "", nullptr},
    {true, "/zelt/rds/app/config/del", Del, Rule::kGroupServer, nullptr, BodyUse::kIgnore, "",
     nullptr},
    {true, "/zelt/rds/app/config/updateCustomName", UpdateCustomName, Rule::kGroupServer, nullptr,
     BodyUse::kIgnore, "", nullptr},
    {true, "/zelt/rds/api/app/saveOrUpdate/list", SaveTunnelList, Rule::kOwnOrServer, nullptr,
     BodyUse::kBuffer, "", nullptr},
    {false, kTunnelListPrefix, TunnelList, Rule::kOwnOrServer, nullptr, BodyUse::kIgnore, "",
     TunnelListKey},
};
constexpr int kTunnelListRoute = sizeof kRoutes / sizeof kRoutes[0] - 1;

const Router& Routes() {
  static const Router* router = [] {
    auto* r = new Router();
    for (int i = 0; i < kTunnelListRoute; ++i) r->Add(kRoutes[i].path, kRoutes[i].write, i);
    r->AddPrefix(kTunnelListPrefix, kRoutes[kTunnelListRoute].write, kTunnelListRoute);
    return r;
  }();
  return *router;
}

// What Admit learnt about the caller, for the worker that serves the request.
struct CallerNote {
  Caller caller;
  bool needs_binding = false;  // a user asking for an application's files
};

const CallerNote& NoteOf(const HttpRequest& req) {
  static const CallerNote kNone;
  const auto* note = std::any_cast<CallerNote>(&req.note);
  return note ? *note : kNone;
}

// A user may fetch the files of the applications bound to it, and no others.
bool BoundToCaller(CloudStore* store, const Caller& caller, const Query& q) {
  const std::string* group = q.Find("groupName");
  const std::string* name = q.Find("appName");
  const std::string* id_text = q.Find("appId");
  int64_t id = 0;
  if (!group || (!name && !(id_text && ParseId(*id_text, &id)))) return false;
  bool bound = false;
  uint64_t gen = 0;
  StoreResult r = store->ListApps(
      *group, &caller.user,
      [&](const AppRow& row) { bound |= name ? row.app_name == *name : row.id == id; }, &gen);
  return r == StoreResult::kOk && bound;
}

}  // namespace

CloudService::CloudService(CloudStore* store, const ServiceOptions& options,
                           std::unique_ptr<token::VerifyKey> verify, RequestLog* log)
    : store_(store),
      options_(options),
      gate_(std::move(verify), options.token),
      log_(log),
      cache_(kCacheBytes, kCacheFiles) {}

void CloudService::Fail(HttpResponse* res, int status, const std::string& message) {
  FailWith(res, status, message);
}

Admission CloudService::Admit(HttpRequest& req, HttpResponse* res) {
  Admission a;
  a.answered = true;
  req.route = Routes().Find(req.head.method, req.path);
  if (req.route < 0) {
    FailWith(res, 404, "no such endpoint");
    return a;
  }
  const Route& route = kRoutes[req.route];
  // Caller and query are checked before any of the body is read.
  CallerNote note;
  std::string why;
  if (!gate_.Identify(req.head, route.write, std::time(nullptr), &note.caller, &why)) {
    if (log_)
      log_->Append("refused " + req.remote_addr + " " + Printable(req.path) + ": " + why + "\n");
    // The client learns only that its credentials did not do.
    if (gate_.enforcing())
      FailWith(res, 401, "unauthorized");
    else
      FailWith(res, 403, why);
    return a;
  }
  std::string group;
  const std::string* named_user = nullptr;
  Query q;
  if (req.route == kTunnelListRoute) {
    group = TunnelGroup(req, res);
    if (group.empty()) return a;
  } else {
    if (!q.Parse(req.raw_query, res)) return a;
    if (const std::string* g = q.Find("groupName")) group = *g;
    if (route.user_name) named_user = q.Find(route.user_name);
  }
  // A request without a group is answered 400 by its handler, before it reads anything.
  if (!group.empty()) {
    Verdict v = Gate::Check(note.caller, route.rule, group, named_user);
    if (v == Verdict::kForbidden) {
      if (log_) {
        log_->Append("forbidden " + req.remote_addr + " " + Printable(req.path) + " to " +
                     Printable(note.caller.user) + "@" + Printable(note.caller.group) + "\n");
      }
      FailWith(res, 403, "forbidden");
      return a;
    }
    note.needs_binding = v == Verdict::kAllowIfBound;
  }
  req.note = std::move(note);
  a.answered = false;
  a.body = route.body;
  a.part_name = route.part;
  a.pool = route.write ? Pool::kWrite : Pool::kRead;
  return a;
}

bool CloudService::ServeFast(const HttpRequest& req, HttpResponse* res) {
  const Route& route = kRoutes[req.route];
  const CallerNote& note = NoteOf(req);
  // The binding check reads the store, which an event thread must not wait for.
  if (!route.key || !store_->LocalGenerations() || note.needs_binding) return false;
  Query q;
  if (req.route != kTunnelListRoute && !q.Parse(req.raw_query, res)) return false;
  Call c{store_, &options_, &cache_, req, res, q, note.caller, {}, {}};
  std::string group;
  uint64_t gen = 0;
  if (!route.key(c, &group, &c.cache_key) || store_->Generation(group, &gen) != StoreResult::kOk) {
    return false;
  }
  auto hit = cache_.Find(c.cache_key, gen);
  if (!hit) return false;
  Call::Fill(res, *hit);
  return true;
}

void CloudService::Serve(HttpRequest& req, HttpResponse* res) {
  const Route& route = kRoutes[req.route];
  const CallerNote& note = NoteOf(req);
  Query q;
  if (req.route != kTunnelListRoute && !q.Parse(req.raw_query, res)) return;
  if (note.needs_binding && !BoundToCaller(store_, note.caller, q)) {
    return FailWith(res, 403, "forbidden");
  }
  Call c{store_, &options_, &cache_, req, res, q, note.caller, {}, {}};
  if (route.key && route.key(c, &c.cache_group, &c.cache_key)) {
    uint64_t gen = 0;
    if (store_->Generation(c.cache_group, &gen) == StoreResult::kOk) {
      if (auto hit = cache_.Find(c.cache_key, gen)) return Call::Fill(res, *hit);
    }
  }
  route.handler(c);
  if (route.write) {
    if (const std::string* group = q.Find("groupName")) cache_.DropGroup(*group);
  }
}

}  // namespace zelt::cloudd
