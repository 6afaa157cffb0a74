#include "services/cloudd/json_answers.h"

#include "services/cloudd/query.h"

namespace zelt::cloudd {
namespace {

bool IsInteger(const Json::Value& v) {
  return v.type() == Json::intValue || v.type() == Json::uintValue;
}

bool IsStoredText(const std::string& s) {
  return s.find('\0') == std::string::npos && IsValidUtf8(s);
}

}  // namespace

std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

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

}  // namespace zelt::cloudd
