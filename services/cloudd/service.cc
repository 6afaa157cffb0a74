#include "services/cloudd/service.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "services/cloudd/json_answers.h"
#include "services/cloudd/options.h"
#include "services/cloudd/query.h"
#include "services/cloudd/store.h"

namespace zelt::cloudd {
namespace {

constexpr char kTunnelListPrefix[] = "/zelt/rds/api/app/list/";
constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kIconPath[] = "/zelt/rds/app/config/icon";

bool ParseId(const std::string& text, int64_t* out) {
  size_t v = 0;
  if (!ParseSize(text, 1, static_cast<size_t>(INT64_MAX), &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

void Reply(httplib::Response& res, int status, const Json::Value& data = Json::Value()) {
  Json::Value body(Json::objectValue);
  body["code"] = 0;
  body["msg"] = "ok";
  body["data"] = data;
  res.status = status;
  res.set_content(ToJson(body), kJsonType);
}

// Error answers carry the HTTP status as "code" too, so a caller that ignores the status
// still sees a failure.
void Fail(httplib::Response& res, int status, const std::string& message) {
  Json::Value body(Json::objectValue);
  body["code"] = status;
  body["msg"] = message;
  body["data"] = Json::Value();
  res.status = status;
  res.set_content(ToJson(body), kJsonType);
}

// Answers a removal: the number removed, or a 500 with `failure` when the store failed.
void ReplyDeleted(httplib::Response& res, StoreResult result, int deleted,
                  const std::string& failure) {
  if (result != StoreResult::kOk) return Fail(res, 500, failure);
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

// The query of one request, checked as a whole before any handler looks at it.
class Query {
 public:
  // False (and the answer written) when the query cannot be used.
  bool Parse(const httplib::Request& req, httplib::Response& res) {
    std::string path, raw;
    SplitTarget(req.target, &path, &raw);
    auto values = ParseQuery(raw);
    if (!values) {
      Fail(res, 400, "broken percent escape in the query");
      return false;
    }
    for (const auto& [name, value] : *values) {
      // The name goes into the answer only once it is known to be clean text.
      if (std::string why = CheckText(name); !why.empty()) {
        Fail(res, 400, "a query name " + why);
        return false;
      }
      if (std::string why = CheckText(value); !why.empty()) {
        Fail(res, 400, "query value " + name + " " + why);
        return false;
      }
    }
    values_ = std::move(*values);
    return true;
  }

  // A value that must be present and not empty.
  bool Required(const char* name, std::string* out, httplib::Response& res) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) {
      Fail(res, 400, std::string("missing query value ") + name);
      return false;
    }
    *out = it->second;
    return true;
  }

  // A value that must be present but may be empty.
  bool Present(const char* name, std::string* out, httplib::Response& res) const {
    auto it = values_.find(name);
    if (it == values_.end()) {
      Fail(res, 400, std::string("missing query value ") + name);
      return false;
    }
    *out = it->second;
    return true;
  }

  bool RequiredId(const char* name, int64_t* out, httplib::Response& res) const {
    std::string text;
    if (!Required(name, &text, res)) return false;
    if (!ParseId(text, out)) {
      Fail(res, 400, std::string("query value ") + name + " is not a positive number");
      return false;
    }
    return true;
  }

  // Every non-empty value of a repeated name; at least one.
  bool RequiredList(const char* name, std::vector<std::string>* out, httplib::Response& res) const {
    auto [first, last] = values_.equal_range(name);
    for (auto it = first; it != last; ++it) {
      if (!it->second.empty()) out->push_back(it->second);
    }
    if (out->empty()) {
      Fail(res, 400, std::string("missing query value ") + name);
      return false;
    }
    return true;
  }

 private:
  QueryValues values_;
};

bool ValidHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
  }
  return true;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// What every handler may use: the store and the options, both outliving the server.
struct Context {
  CloudStore* store;
  const ServiceOptions* options;
};

using Request = httplib::Request;
using Response = httplib::Response;

// The base of the icon addresses handed out: --public-url, else the Host the client used.
std::string BaseUrl(const Context& c, const Request& req) {
  if (!c.options->public_url.empty()) return c.options->public_url;
  std::string host = req.get_header_value("Host");
  if (ValidHost(host)) return "http://" + host;
  return "http://" + req.local_addr + ":" + std::to_string(req.local_port);
}

std::string IconBase(const Context& c, const Request& req, const std::string& group) {
  return BaseUrl(c, req) + kIconPath + "?groupName=" + PercentEncode(group) + "&appId=";
}

// Writes carry the token in a "token" header, bare or in double quotes. Without a
// configured token every write is accepted.
bool Authorized(const Context& c, const Request& req, Response& res) {
  const std::string& token = c.options->token;
  if (token.empty()) return true;
  std::string sent = req.get_header_value("token");
  if (sent.size() >= 2 && sent.front() == '"' && sent.back() == '"') {
    sent = sent.substr(1, sent.size() - 2);
  }
  if (sent.size() == token.size() && CRYPTO_memcmp(sent.data(), token.data(), sent.size()) == 0) {
    return true;
  }
  Fail(res, 403, sent.empty() ? "token required" : "wrong token");
  return false;
}

void GetAppList(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group;
  if (!q.Required("groupName", &group, res)) return;
  res.status = 200;
  res.set_content(AppListAnswer(c.store->AppsOfGroup(group), nullptr), kJsonType);
}

void GetUserBindAppList(const Context& c, const Request& req, Response& res, const Query& q) {
  std::string group, user;
  if (!q.Required("groupName", &group, res) || !q.Required("userName", &user, res)) return;
  std::string icon_base = IconBase(c, req, group);
  res.status = 200;
  res.set_content(AppListAnswer(c.store->AppsBoundTo(group, user), &icon_base), kJsonType);
}

void GetAppBindUserList(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group, name;
  if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res)) return;
  Json::Value data(Json::arrayValue);
  if (auto a = c.store->FindApp(group, name)) {
    for (const auto& b : c.store->Bindings(a->id)) {
      Json::Value v(Json::objectValue);
      v["id"] = static_cast<Json::Int64>(b.id);
      v["appId"] = static_cast<Json::Int64>(b.app_id);
      v["username"] = b.user_name;
      v["authStatus"] = b.auth_status;
      data.append(std::move(v));
    }
  }
  Reply(res, 200, data);
}

void Download(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group, name, bytes;
  if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res)) return;
  auto a = c.store->FindApp(group, name);
  if (!a) return Fail(res, 404, "no such application");
  if (!c.store->ReadBlob(a->file_blob, &bytes)) return Fail(res, 500, "stored file is missing");
  // Status left unset: httplib then answers a Range header (the libraries send "bytes=0-")
  // with 206 and the asked part of this body, and 200 without one.
  res.set_content(std::move(bytes), "application/octet-stream");
}

void Icon(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group, bytes;
  int64_t id = 0;
  if (!q.Required("groupName", &group, res) || !q.RequiredId("appId", &id, res)) return;
  auto a = c.store->FindAppById(group, id);
  if (!a || a->icon_blob.empty()) return Fail(res, 404, "no such icon");
  if (!c.store->ReadBlob(a->icon_blob, &bytes)) return Fail(res, 500, "stored icon is missing");
  res.set_content(std::move(bytes), "image/x-icon");
}

void Upload(const Context& c, const Request& req, Response& res, const Query& q) {
  std::string group, name;
  if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res)) return;
  if (!req.has_file("file")) return Fail(res, 400, "multipart part \"file\" missing");
  auto part = req.get_file_value("file");
  if (part.content.empty()) return Fail(res, 400, "multipart part \"file\" is empty");
  // The file name is kept as text only; what is on disk is named by the store.
  std::string file_name = part.filename;
  if (file_name.empty() || !CheckText(file_name).empty() ||
      file_name.find_first_of("/\\") != std::string::npos) {
    file_name = name + ".rdp";
  }
  size_t dot = file_name.rfind('.');
  std::string suffix = dot == std::string::npos ? std::string() : file_name.substr(dot + 1);
  AppRecord a;
  if (c.store->PutApp(group, name, file_name, suffix, part.content, &a) != StoreResult::kOk) {
    return Fail(res, 500, "cannot store the file");
  }
  Json::Value data(Json::objectValue);
  data["id"] = static_cast<Json::Int64>(a.id);
  data["groupName"] = a.group_name;
  data["appName"] = a.app_name;
  data["fileName"] = a.file_name;
  data["fileSuffix"] = a.file_suffix;
  data["fileMd5"] = a.file_md5;
  data["fileSize"] = static_cast<Json::Int64>(a.file_size);
  Reply(res, 200, data);
}

void UploadIcon(const Context& c, const Request& req, Response& res, const Query& q) {
  std::string group;
  int64_t id = 0;
  if (!q.Required("groupName", &group, res) || !q.RequiredId("appId", &id, res)) return;
  if (!req.has_file("icon")) return Fail(res, 400, "multipart part \"icon\" missing");
  auto part = req.get_file_value("icon");
  if (part.content.empty()) return Fail(res, 400, "multipart part \"icon\" is empty");
  switch (c.store->PutIcon(group, id, part.content)) {
    case StoreResult::kNotFound:
      return Fail(res, 404, "no such application");
    case StoreResult::kFailed:
      return Fail(res, 500, "cannot store the icon");
    case StoreResult::kOk:
      break;
  }
  Json::Value data(Json::objectValue);
  data["id"] = static_cast<Json::Int64>(id);
  data["appIcon"] = IconBase(c, req, group) + std::to_string(id);
  Reply(res, 200, data);
}

void BindUser(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group, name;
  std::vector<std::string> users;
  if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res) ||
      !q.RequiredList("userNames", &users, res)) {
    return;
  }
  auto a = c.store->FindApp(group, name);
  if (!a) return Fail(res, 404, "no such application");
  if (c.store->SetBindings(a->id, users) != StoreResult::kOk) {
    return Fail(res, 500, "cannot store the bindings");
  }
  Reply(res, 200);
}

void UnBindAllUser(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group, name;
  if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res)) return;
  auto a = c.store->FindApp(group, name);
  if (!a) return Fail(res, 404, "no such application");
  int deleted = 0;
  StoreResult result = c.store->UnbindAll(a->id, &deleted);
  ReplyDeleted(res, result, deleted, "cannot remove the bindings");
}

void DelUserByAdmin(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group;
  std::vector<std::string> users;
  if (!q.Required("groupName", &group, res) || !q.RequiredList("userNames", &users, res)) return;
  int deleted = 0;
  StoreResult result = c.store->DeleteUsers(group, users, &deleted);
  ReplyDeleted(res, result, deleted, "cannot remove the users");
}

void Del(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group;
  std::vector<std::string> names;
  if (!q.Required("groupName", &group, res) || !q.RequiredList("appNames", &names, res)) return;
  int deleted = 0;
  StoreResult result = c.store->DeleteApps(group, names, &deleted);
  ReplyDeleted(res, result, deleted, "cannot delete the applications");
}

void UpdateCustomName(const Context& c, const Request&, Response& res, const Query& q) {
  std::string group, custom;
  int64_t id = 0;
  if (!q.Required("groupName", &group, res) || !q.RequiredId("appId", &id, res) ||
      !q.Present("customAppName", &custom, res)) {
    return;
  }
  switch (c.store->Rename(group, id, custom)) {
    case StoreResult::kNotFound:
      return Fail(res, 404, "no such application");
    case StoreResult::kFailed:
      return Fail(res, 500, "cannot store the name");
    case StoreResult::kOk:
      break;
  }
  Json::Value data(Json::objectValue);
  data["customAppName"] = custom;
  Reply(res, 200, data);
}

void SaveTunnelList(const Context& c, const Request& req, Response& res, const Query& q) {
  std::string group;
  if (!q.Required("groupName", &group, res)) return;
  Json::Value body;
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (req.body.empty() ||
      !reader->parse(req.body.data(), req.body.data() + req.body.size(), &body, &errors)) {
    return Fail(res, 400, "body is not JSON");
  }
  if (!body.isArray()) return Fail(res, 400, "body is not a JSON array of tunnels");
  std::vector<TunnelRecord> tunnels;
  for (Json::ArrayIndex i = 0; i < body.size(); ++i) {
    TunnelRecord t;
    std::string why;
    if (!ReadTunnel(body[i], &t, &why)) {
      return Fail(res, 400, "tunnel " + std::to_string(i) + " " + why);
    }
    tunnels.push_back(std::move(t));
  }
  if (c.store->SaveTunnels(group, &tunnels) != StoreResult::kOk) {
    return Fail(res, 500, "cannot store the tunnels");
  }
  Json::Value data(Json::arrayValue);
  for (const auto& t : tunnels) data.append(TunnelJson(t));
  Reply(res, 200, data);
}

// The path text after the prefix is the group, percent-decoded like a query value.
void TunnelList(const Context& c, const Request& req, Response& res) {
  std::string path, raw;
  SplitTarget(req.target, &path, &raw);
  auto group =
      PercentDecode(std::string_view(path).substr(std::string_view(kTunnelListPrefix).size()));
  if (!group) return Fail(res, 400, "broken percent escape in the path");
  if (group->empty()) return Fail(res, 400, "missing group in the path");
  std::string why = CheckText(*group);
  if (!why.empty()) return Fail(res, 400, "group in the path " + why);
  Json::Value data(Json::arrayValue);
  for (const auto& t : c.store->Tunnels(*group)) data.append(TunnelJson(t));
  Reply(res, 200, data);
}

using Handler = void (*)(const Context&, const Request&, Response&, const Query&);

struct Route {
  bool write;  // POST with the token checked; else GET
  const char* path;
  Handler handler;
};

// Every endpoint with a query; the tunnel list (group in the path) is registered apart.
const Route kRoutes[] = {
    {false, "/zelt/rds/app/config/getAppList", GetAppList},
    {false, "/zelt/rds/app/config/getUserBindAppList", GetUserBindAppList},
    {false, "/zelt/rds/app/config/getAppBindUserList", GetAppBindUserList},
    {false, "/zelt/rds/app/config/download", Download},
    {false, kIconPath, Icon},
    {true, "/zelt/rds/app/config/upload", Upload},
    {true, "/zelt/rds/app/config/uploadIcon", UploadIcon},
    {true, "/zelt/rds/app/config/bindUser", BindUser},
    {true, "/zelt/rds/app/config/unBindAllUser", UnBindAllUser},
    {true, "/zelt/rds/app/config/delUserByAdmin", DelUserByAdmin},
    {true, "/zelt/rds/app/config/del", Del},
    {true, "/zelt/rds/app/config/updateCustomName", UpdateCustomName},
    {true, "/zelt/rds/api/app/saveOrUpdate/list", SaveTunnelList},
};

// Runs one routed request: token for writes, then the query, then the handler.
void Dispatch(const Context& c, const Route& route, const Request& req, Response& res) {
  if (route.write && !Authorized(c, req, res)) return;
  Query q;
  if (q.Parse(req, res)) route.handler(c, req, res, q);
}

}  // namespace

CloudService::CloudService(CloudStore* store, const ServiceOptions& options)
    : store_(store), options_(options) {}

void CloudService::Install(httplib::Server* server) {
  // The context points into this object, which outlives the server.
  auto context = std::make_shared<Context>(Context{store_, &options_});
  auto posts = std::make_shared<std::map<std::string, const Route*>>();
  for (const Route& route : kRoutes) {
    auto run = [context, &route](const Request& req, Response& res) {
      Dispatch(*context, route, req, res);
    };
    if (route.write) {
      (*posts)[route.path] = &route;
      server->Post(route.path, run);
    } else {
      server->Get(route.path, run);
    }
  }
  server->Get(std::string(kTunnelListPrefix) + "(.*)",
              [context](const Request& req, Response& res) { TunnelList(*context, req, res); });

  // A POST without Content-Length or Transfer-Encoding has no body (RFC 9112 6.3), but httplib
  // would wait for one until its read time-out; such requests are answered here, before it reads.
  server->set_pre_routing_handler([context, posts](const Request& req, Response& res) {
    if (req.method != "POST" || req.has_header("Content-Length") ||
        req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    auto it = posts->find(req.path);
    if (it == posts->end()) {
      Fail(res, 404, "no such endpoint");
    } else {
      Dispatch(*context, *it->second, req, res);
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  const size_t max_body = options_.max_body;
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [max_body](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
          case 404:
            Fail(res, 404, "no such endpoint");
            break;
          case 413:
            Fail(res, 413, "body larger than " + std::to_string(max_body) + " bytes");
            break;
          case 416:
            Fail(res, 416, "range not satisfiable");
            break;
          case 400:
            Fail(res, 400, "malformed request");
            break;
          default:
            Fail(res, res.status, "request failed");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  server->set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                   std::exception_ptr) { Fail(res, 500, "internal error"); });

  static std::mutex log_mutex;
  server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::string line = std::to_string(static_cast<long long>(std::time(nullptr))) + ": " +
                       req.remote_addr + " " + req.method + " " + Printable(req.target) + " " +
                       std::to_string(res.status) + " " + std::to_string(res.body.size()) + "\n";
    std::lock_guard<std::mutex> lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  server->set_payload_max_length(options_.max_body);
  server->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this the body waits for the
  // client's delayed acknowledgement.
  server->set_tcp_nodelay(true);
  // httplib's default also sets SO_REUSEPORT, which would let a second instance share the
  // port silently; a second instance must fail to start instead.
  server->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const size_t threads = options_.threads;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

}  // namespace zelt::cloudd
