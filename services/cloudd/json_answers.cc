#include "services/cloudd/json_answers.h"

#include <memory>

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

bool ParseJsonInput(std::string_view text, const JsonLimits& limits, Json::Value* out) {
  if (text.empty() || text.size() > limits.max_bytes) return false;
  // Nesting is measured before the parser sees the text, so a deep document never reaches
  // its recursion; the parser's own limit and the catch below are the second line.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limits.max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["stackLimit"] = limits.max_depth + 1;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

namespace {

// The text between the quotes of a JSON string: runs of plain bytes are copied whole.
void AppendEscaped(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;  // stored texts are checked UTF-8
    out->append(text.data() + start, i - start);
    start = i + 1;
    if (u == '"' || u == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(u));
    } else {
      out->append("\\u00");
      out->push_back(kHex[u >> 4]);
      out->push_back(kHex[u & 15]);
    }
  }
  out->append(text.data() + start, text.size() - start);
}

}  // namespace

void AppendJsonText(std::string* out, std::string_view text) {
  out->push_back('"');
  AppendEscaped(out, text);
  out->push_back('"');
}

AppListWriter::AppListWriter(const std::string* icon_base) : icon_base_(icon_base) {
  out_ = "{\"code\":0,\"data\":[";
}

void AppListWriter::Add(const AppRow& a) {
  if (!first_) out_.push_back(',');
  first_ = false;
  // Members in jsoncpp's order (sorted by name), so both writers give the same text.
  char sep = '{';
  auto name = [&](const char* n) {
    out_.push_back(sep);
    sep = ',';
    out_.push_back('"');
    out_.append(n);
    out_.append("\":");
  };
  auto text = [&](const char* n, std::string_view v) {
    name(n);
    AppendJsonText(&out_, v);
  };
  auto number = [&](const char* n, int64_t v) {
    name(n);
    out_.append(std::to_string(v));
  };
  if (icon_base_) {
    name("appIcon");
    out_.push_back('"');
    if (a.has_icon) {
      AppendEscaped(&out_, *icon_base_);
      out_.append(std::to_string(a.id));
    }
    out_.push_back('"');
  }
  text("appName", a.app_name);
  text("customAppName", a.custom_app_name);
  text("fileMd5", a.file_md5);
  text("fileName", a.file_name);
  number("fileSize", a.file_size);
  text("fileSuffix", a.file_suffix);
  text("groupName", a.group_name);
  number("id", a.id);
  out_.push_back('}');
}

std::string AppListWriter::Finish() {
  out_.append("],\"msg\":\"ok\"}");
  return std::move(out_);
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
    if (ports.size() > kMaxPortsPerTunnel) {
      *error = "has too many \"ports\"";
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
