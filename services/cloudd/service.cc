#include "services/cloudd/service.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "services/cloudd/query.h"
#include "services/cloudd/store.h"

namespace zelt::cloudd {

const char kUsage[] =
    "usage: zelt-cloudd [--listen HOST:PORT] [--data DIR] [--token-file FILE]\n"
    "                   [--threads N] [--max-body BYTES] [--public-url URL]\n"
    "  --listen      address to serve on (default 127.0.0.1:8899; port 0 picks one)\n"
    "  --data        folder of the database and the uploaded files (default zelt-cloudd-data)\n"
    "  --token-file  file holding the token that writes must send in the \"token\" header\n"
    "  --threads     worker threads, one per open connection (default 32)\n"
    "  --max-body    largest request body in bytes (default 8388608); larger ones get 413\n"
    "  --public-url  base of the icon addresses handed out (default http:// + Host header)\n";

namespace {

constexpr char kAppPrefix[] = "/zelt/rds/app/config/";
constexpr char kTunnelListPrefix[] = "/zelt/rds/api/app/list/";
constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kIconPath[] = "/zelt/rds/app/config/icon";

bool ParseSize(const std::string& text, size_t min, size_t max, size_t* out) {
  if (text.empty() || text.size() > 19) return false;
  size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseId(const std::string& text, int64_t* out) {
  size_t v = 0;
  if (!ParseSize(text, 1, static_cast<size_t>(INT64_MAX), &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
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

void AppendJsonText(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20) {
      out->append("\\u00");
      out->push_back(kHex[u >> 4]);
      out->push_back(kHex[u & 15]);
    } else {
      out->push_back(c);  // stored texts are checked UTF-8
    }
  }
  out->push_back('"');
}

// The application lists can hold thousands of entries; they are written directly instead of
// through a Json::Value tree, in the same compact form and member order as ToJson.
std::string AppListAnswer(const std::vector<AppRecord>& apps, const std::string* icon_base) {
  std::string out = "{\"code\":0,\"data\":[";
  out.reserve(out.size() + apps.size() * 300);
  for (size_t i = 0; i < apps.size(); ++i) {
    const AppRecord& a = apps[i];
    if (i) out.push_back(',');
    out.push_back('{');
    if (icon_base) {
      out.append("\"appIcon\":");
      AppendJsonText(&out, a.icon_blob.empty() ? std::string() : *icon_base + std::to_string(a.id));
      out.push_back(',');
    }
    out.append("\"appName\":");
    AppendJsonText(&out, a.app_name);
    out.append(",\"customAppName\":");
    AppendJsonText(&out, a.custom_app_name);
    out.append(",\"fileMd5\":");
    AppendJsonText(&out, a.file_md5);
    out.append(",\"fileName\":");
    AppendJsonText(&out, a.file_name);
    out.append(",\"fileSize\":" + std::to_string(a.file_size) + ",\"fileSuffix\":");
    AppendJsonText(&out, a.file_suffix);
    out.append(",\"groupName\":");
    AppendJsonText(&out, a.group_name);
    out.append(",\"id\":" + std::to_string(a.id) + "}");
  }
  out.append("],\"msg\":\"ok\"}");
  return out;
}

Json::Value TunnelJson(const TunnelRecord& t) {
  Json::Value v(Json::objectValue);
  v["id"] = static_cast<Json::Int64>(t.id);
  v["groupName"] = t.group_name;
  v["appName"] = t.app_name;
  v["serverId"] = t.server_id;
  v["serverIp"] = t.server_ip;
  v["clientIp"] = t.client_ip;
  v["connectionType"] = static_cast<Json::Int64>(t.connection_type);
  v["encrypted"] = static_cast<Json::Int64>(t.encrypted);
  Json::Value ports(Json::arrayValue);
  for (const auto& p : t.ports) {
    Json::Value pair(Json::objectValue);
    pair["serverPort"] = static_cast<Json::Int64>(p.server_port);
    pair["clientPort"] = static_cast<Json::Int64>(p.client_port);
    ports.append(pair);
  }
  v["ports"] = ports;
  return v;
}

bool IsInteger(const Json::Value& v) {
  return v.type() == Json::intValue || v.type() == Json::uintValue;
}

bool IsStoredText(const std::string& s) {
  return s.find('\0') == std::string::npos && IsValidUtf8(s);
}

// One uploaded tunnel object; *error names what is wrong with it.
bool ReadTunnel(const Json::Value& v, TunnelRecord* t, std::string* error) {
  if (!v.isObject()) {
    *error = "is not an object";
    return false;
  }
  struct TextMember {
    const char* name;
    std::string* field;
    bool required;
  } texts[] = {{"appName", &t->app_name, true},
               {"serverId", &t->server_id, false},
               {"serverIp", &t->server_ip, false},
               {"clientIp", &t->client_ip, false}};
  for (const auto& m : texts) {
    const Json::Value& x = v[m.name];
    if (x.isNull()) {
      if (m.required) {
        *error = std::string("has no \"") + m.name + "\"";
        return false;
      }
      continue;
    }
    if (!x.isString() || !IsStoredText(x.asString())) {
      *error = std::string("\"") + m.name + "\" is not a UTF-8 text";
      return false;
    }
    *m.field = x.asString();
  }
  struct IntMember {
    const char* name;
    int64_t* field;
  } ints[] = {
      {"id", &t->id}, {"connectionType", &t->connection_type}, {"encrypted", &t->encrypted}};
  for (const auto& m : ints) {
    const Json::Value& x = v[m.name];
    if (x.isNull()) continue;
    if (!IsInteger(x) || !x.isInt64()) {
      *error = std::string("\"") + m.name + "\" is not an integer";
      return false;
    }
    *m.field = x.asInt64();
  }
  if (t->id < 0) t->id = 0;
  const Json::Value& ports = v["ports"];
  if (!ports.isNull()) {
    if (!ports.isArray()) {
      *error = "\"ports\" is not an array";
      return false;
    }
    for (const auto& p : ports) {
      if (!p.isObject() || !IsInteger(p["serverPort"]) || !IsInteger(p["clientPort"]) ||
          !p["serverPort"].isInt() || !p["clientPort"].isInt() || p["serverPort"].asInt() < 0 ||
          p["serverPort"].asInt() > 65535 || p["clientPort"].asInt() < 0 ||
          p["clientPort"].asInt() > 65535) {
        *error =
            "\"ports\" holds an entry that is not {\"serverPort\": port, \"clientPort\": port}";
        return false;
      }
      t->ports.push_back({p["serverPort"].asInt64(), p["clientPort"].asInt64()});
    }
  }
  return true;
}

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

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, ServiceOptions* options, std::string* error,
                  bool* help) {
  *help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    if (flag == "--help" || flag == "-h") {
      *help = true;
      return true;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = flag + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (flag == "--listen") {
      size_t colon = value.rfind(':');
      size_t port = 0;
      if (colon == std::string::npos || colon == 0 ||
          !ParseSize(value.substr(colon + 1), 0, 65535, &port)) {
        *error = "--listen wants HOST:PORT, got " + value;
        return false;
      }
      options->host = value.substr(0, colon);
      if (options->host.size() > 2 && options->host.front() == '[' && options->host.back() == ']') {
        options->host = options->host.substr(1, options->host.size() - 2);
      }
      options->port = static_cast<int>(port);
    } else if (flag == "--data") {
      if (value.empty()) {
        *error = "--data needs a folder";
        return false;
      }
      options->data_dir = value;
    } else if (flag == "--token-file") {
      options->token_file = value;
    } else if (flag == "--threads") {
      if (!ParseSize(value, 1, 1024, &options->threads)) {
        *error = "--threads wants a number from 1 to 1024, got " + value;
        return false;
      }
    } else if (flag == "--max-body") {
      if (!ParseSize(value, 1024, size_t{1} << 40, &options->max_body)) {
        *error = "--max-body wants a number of bytes of at least 1024, got " + value;
        return false;
      }
    } else if (flag == "--public-url") {
      while (!value.empty() && value.back() == '/') value.pop_back();
      if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
        *error = "--public-url wants an http:// or https:// address, got " + value;
        return false;
      }
      options->public_url = value;
    } else {
      *error = "unknown option " + flag;
      return false;
    }
  }
  return true;
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  const char* space = " \t\r\n";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) {
    *error = "the token file " + path + " is empty";
    return false;
  }
  size_t last = text.find_last_not_of(space);
  *token = text.substr(first, last - first + 1);
  return true;
}

CloudService::CloudService(CloudStore* store, const ServiceOptions& options)
    : store_(store), options_(options) {}

void CloudService::Install(httplib::Server* server) {
  CloudStore* store = store_;
  const ServiceOptions opts = options_;

  // Writes carry the token in a "token" header, bare or in double quotes. Without a
  // configured token every write is accepted.
  auto authorized = [opts](const httplib::Request& req, httplib::Response& res) {
    if (opts.token.empty()) return true;
    std::string sent = req.get_header_value("token");
    if (sent.size() >= 2 && sent.front() == '"' && sent.back() == '"') {
      sent = sent.substr(1, sent.size() - 2);
    }
    if (sent.size() == opts.token.size() &&
        CRYPTO_memcmp(sent.data(), opts.token.data(), sent.size()) == 0) {
      return true;
    }
    Fail(res, 403, sent.empty() ? "token required" : "wrong token");
    return false;
  };

  auto base_url = [opts](const httplib::Request& req) {
    if (!opts.public_url.empty()) return opts.public_url;
    std::string host = req.get_header_value("Host");
    if (ValidHost(host)) return "http://" + host;
    return "http://" + req.local_addr + ":" + std::to_string(req.local_port);
  };

  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Query&)>;
  auto read_route = [server](const std::string& path, Handler h) {
    server->Get(path, [h](const httplib::Request& req, httplib::Response& res) {
      Query q;
      if (q.Parse(req, res)) h(req, res, q);
    });
  };
  // POSTs are also kept by exact path for the pre-routing check below.
  auto post_routes = std::make_shared<
      std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>>>();
  auto write_route = [server, authorized, post_routes](const std::string& path, Handler h) {
    auto run = [h, authorized](const httplib::Request& req, httplib::Response& res) {
      Query q;
      if (authorized(req, res) && q.Parse(req, res)) h(req, res, q);
    };
    (*post_routes)[path] = run;
    server->Post(path, run);
  };
  // A POST without Content-Length or Transfer-Encoding has no body (RFC 9112 6.3), but httplib
  // would wait for one until its read time-out; such requests are answered here, before it reads.
  server->set_pre_routing_handler(
      [post_routes](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST" || req.has_header("Content-Length") ||
            req.has_header("Transfer-Encoding")) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        auto it = post_routes->find(req.path);
        if (it == post_routes->end()) {
          Fail(res, 404, "no such endpoint");
        } else {
          it->second(req, res);
        }
        return httplib::Server::HandlerResponse::Handled;
      });
  const std::string app = kAppPrefix;

  read_route(app + "getAppList", [store](auto&, auto& res, const Query& q) {
    std::string group;
    if (!q.Required("groupName", &group, res)) return;
    res.status = 200;
    res.set_content(AppListAnswer(store->AppsOfGroup(group), nullptr), kJsonType);
  });

  read_route(app + "getUserBindAppList", [store, base_url](auto& req, auto& res, const Query& q) {
    std::string group, user;
    if (!q.Required("groupName", &group, res) || !q.Required("userName", &user, res)) return;
    std::string icon_base =
        base_url(req) + kIconPath + "?groupName=" + PercentEncode(group) + "&appId=";
    res.status = 200;
    res.set_content(AppListAnswer(store->AppsBoundTo(group, user), &icon_base), kJsonType);
  });

  read_route(app + "getAppBindUserList", [store](auto&, auto& res, const Query& q) {
    std::string group, name;
    if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res)) return;
    Json::Value data(Json::arrayValue);
    if (auto a = store->FindApp(group, name)) {
      for (const auto& b : store->Bindings(a->id)) {
        Json::Value v(Json::objectValue);
        v["id"] = static_cast<Json::Int64>(b.id);
        v["appId"] = static_cast<Json::Int64>(b.app_id);
        v["username"] = b.user_name;
        v["authStatus"] = b.auth_status;
        data.append(std::move(v));
      }
    }
    Reply(res, 200, data);
  });

  read_route(app + "download", [store](auto&, auto& res, const Query& q) {
    std::string group, name, bytes;
    if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res)) return;
    auto a = store->FindApp(group, name);
    if (!a) return Fail(res, 404, "no such application");
    if (!store->ReadBlob(a->file_blob, &bytes)) return Fail(res, 500, "stored file is missing");
    // Status left unset: httplib then answers a Range header (the libraries send "bytes=0-")
    // with 206 and the asked part of this body, and 200 without one.
    res.set_content(std::move(bytes), "application/octet-stream");
  });

  read_route(kIconPath, [store](auto&, auto& res, const Query& q) {
    std::string group, bytes;
    int64_t id = 0;
    if (!q.Required("groupName", &group, res) || !q.RequiredId("appId", &id, res)) return;
    auto a = store->FindAppById(group, id);
    if (!a || a->icon_blob.empty()) return Fail(res, 404, "no such icon");
    if (!store->ReadBlob(a->icon_blob, &bytes)) return Fail(res, 500, "stored icon is missing");
    res.set_content(std::move(bytes), "image/x-icon");
  });

  write_route(app + "upload", [store](auto& req, auto& res, const Query& q) {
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
    if (store->PutApp(group, name, file_name, suffix, part.content, &a) != StoreResult::kOk) {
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
  });

  write_route(app + "uploadIcon", [store, base_url](auto& req, auto& res, const Query& q) {
    std::string group;
    int64_t id = 0;
    if (!q.Required("groupName", &group, res) || !q.RequiredId("appId", &id, res)) return;
    if (!req.has_file("icon")) return Fail(res, 400, "multipart part \"icon\" missing");
    auto part = req.get_file_value("icon");
    if (part.content.empty()) return Fail(res, 400, "multipart part \"icon\" is empty");
    switch (store->PutIcon(group, id, part.content)) {
      case StoreResult::kNotFound:
        return Fail(res, 404, "no such application");
      case StoreResult::kFailed:
        return Fail(res, 500, "cannot store the icon");
      case StoreResult::kOk:
        break;
    }
    Json::Value data(Json::objectValue);
    data["id"] = static_cast<Json::Int64>(id);
    data["appIcon"] = base_url(req) + kIconPath + "?groupName=" + PercentEncode(group) +
                      "&appId=" + std::to_string(id);
    Reply(res, 200, data);
  });

  write_route(app + "bindUser", [store](auto&, auto& res, const Query& q) {
    std::string group, name;
    std::vector<std::string> users;
    if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res) ||
        !q.RequiredList("userNames", &users, res)) {
      return;
    }
    auto a = store->FindApp(group, name);
    if (!a) return Fail(res, 404, "no such application");
    if (store->SetBindings(a->id, users) != StoreResult::kOk) {
      return Fail(res, 500, "cannot store the bindings");
    }
    Reply(res, 200);
  });

  write_route(app + "unBindAllUser", [store](auto&, auto& res, const Query& q) {
    std::string group, name;
    if (!q.Required("groupName", &group, res) || !q.Required("appName", &name, res)) return;
    auto a = store->FindApp(group, name);
    if (!a) return Fail(res, 404, "no such application");
    int deleted = 0;
    StoreResult result = store->UnbindAll(a->id, &deleted);
    ReplyDeleted(res, result, deleted, "cannot remove the bindings");
  });

  write_route(app + "delUserByAdmin", [store](auto&, auto& res, const Query& q) {
    std::string group;
    std::vector<std::string> users;
    if (!q.Required("groupName", &group, res) || !q.RequiredList("userNames", &users, res)) return;
    int deleted = 0;
    StoreResult result = store->DeleteUsers(group, users, &deleted);
    ReplyDeleted(res, result, deleted, "cannot remove the users");
  });

  write_route(app + "del", [store](auto&, auto& res, const Query& q) {
    std::string group;
    std::vector<std::string> names;
    if (!q.Required("groupName", &group, res) || !q.RequiredList("appNames", &names, res)) return;
    int deleted = 0;
    StoreResult result = store->DeleteApps(group, names, &deleted);
    ReplyDeleted(res, result, deleted, "cannot delete the applications");
  });

  write_route(app + "updateCustomName", [store](auto&, auto& res, const Query& q) {
    std::string group, custom;
    int64_t id = 0;
    if (!q.Required("groupName", &group, res) || !q.RequiredId("appId", &id, res) ||
        !q.Present("customAppName", &custom, res)) {
      return;
    }
    switch (store->Rename(group, id, custom)) {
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
  });

  write_route("/zelt/rds/api/app/saveOrUpdate/list", [store](auto& req, auto& res, const Query& q) {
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
    if (store->SaveTunnels(group, &tunnels) != StoreResult::kOk) {
      return Fail(res, 500, "cannot store the tunnels");
    }
    Json::Value data(Json::arrayValue);
    for (const auto& t : tunnels) data.append(TunnelJson(t));
    Reply(res, 200, data);
  });

  // The path text after the prefix is the group, percent-decoded like a query value.
  server->Get(std::string(kTunnelListPrefix) + "(.*)", [store](const httplib::Request& req,
                                                               httplib::Response& res) {
    std::string path, raw;
    SplitTarget(req.target, &path, &raw);
    auto group =
        PercentDecode(std::string_view(path).substr(std::string_view(kTunnelListPrefix).size()));
    if (!group) return Fail(res, 400, "broken percent escape in the path");
    if (group->empty()) return Fail(res, 400, "missing group in the path");
    std::string why = CheckText(*group);
    if (!why.empty()) return Fail(res, 400, "group in the path " + why);
    Json::Value data(Json::arrayValue);
    for (const auto& t : store->Tunnels(*group)) data.append(TunnelJson(t));
    Reply(res, 200, data);
  });

  const size_t max_body = opts.max_body;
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

  server->set_payload_max_length(opts.max_body);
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
  const size_t threads = opts.threads;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

}  // namespace zelt::cloudd
