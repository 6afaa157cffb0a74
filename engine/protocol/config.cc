#include "engine/protocol/config.h"

#include <cctype>
#include <charconv>

namespace zelt::engine {
namespace {

constexpr int kMaxDepth = 8;

size_t SkipSpace(const std::string& t, size_t i) {
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

bool ParseEntries(const std::string& t, size_t* pos, int depth, bool inner,
                  std::vector<ConfigEntry>* out, std::string* error);

// A plain value ends at the first '}' after which (past blanks) comes '(', '}' or the end, so a
// password may itself hold braces.
bool ParsePlain(const std::string& t, size_t* pos, std::string* value) {
  for (size_t i = *pos; i < t.size(); ++i) {
    if (t[i] != '}') continue;
    size_t j = SkipSpace(t, i + 1);
    if (j == t.size() || t[j] == '(' || t[j] == '}') {
      *value = t.substr(*pos, i - *pos);
      *pos = i + 1;
      return true;
    }
  }
  return false;
}

bool ParseEntry(const std::string& t, size_t* pos, int depth, ConfigEntry* e, std::string* error) {
  size_t i = *pos;  // at '('
  size_t close = t.find(')', i);
  if (close == std::string::npos || close == i + 1 || close - i > 64) {
    *error = "bad entry name at offset " + std::to_string(i);
    return false;
  }
  e->name = t.substr(i + 1, close - i - 1);
  for (char c : e->name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      *error = "bad entry name at offset " + std::to_string(i);
      return false;
    }
  }
  i = close + 1;
  if (i >= t.size() || t[i] != '{') {
    *error = "missing '{' after (" + e->name + ")";
    return false;
  }
  ++i;
  size_t j = SkipSpace(t, i);
  if (j < t.size() && t[j] == '(' && depth < kMaxDepth) {
    size_t p = j;
    std::vector<ConfigEntry> kids;
    std::string ignored;
    if (ParseEntries(t, &p, depth + 1, true, &kids, &ignored)) {
      e->nested = true;
      e->children = std::move(kids);
      *pos = p;
      return true;
    }
  }
  if (j < t.size() && t[j] == '}') {  // empty value
    *pos = j + 1;
    return true;
  }
  if (!ParsePlain(t, &i, &e->text)) {
    *error = "unterminated value of (" + e->name + ")";
    return false;
  }
  *pos = i;
  return true;
}

// Reads entries up to the end (top level) or up to and including the closing '}' (inner).
bool ParseEntries(const std::string& t, size_t* pos, int depth, bool inner,
                  std::vector<ConfigEntry>* out, std::string* error) {
  size_t i = *pos;
  while (true) {
    i = SkipSpace(t, i);
    if (i >= t.size()) {
      if (inner) {
        *error = "missing '}'";
        return false;
      }
      *pos = i;
      return true;
    }
    if (t[i] == '}') {
      if (!inner) {
        *error = "unexpected '}' at offset " + std::to_string(i);
        return false;
      }
      *pos = i + 1;
      return true;
    }
    if (t[i] != '(') {
      *error = "unexpected text at offset " + std::to_string(i);
      return false;
    }
    ConfigEntry e;
    if (!ParseEntry(t, &i, depth, &e, error)) return false;
    out->push_back(std::move(e));
  }
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
  *out = v;
  return true;
}

const ConfigEntry* FindIn(const std::vector<ConfigEntry>& list, const std::string& name) {
  for (const auto& e : list) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

const ConfigEntry* ConfigEntry::Find(const std::string& child) const {
  return FindIn(children, child);
}

bool ParseConfigText(const std::string& text, std::vector<ConfigEntry>* out, std::string* error) {
  size_t pos = 0;
  out->clear();
  return ParseEntries(text, &pos, 0, false, out, error);
}

bool ParseHostPort(const std::string& text, uint16_t default_port, HostPort* out) {
  std::string t = Trim(text);
  std::string host, port;
  if (!t.empty() && t[0] == '[') {
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    host = t.substr(1, close - 1);
    if (close + 1 < t.size()) {
      if (t[close + 1] != ':') return false;
      port = t.substr(close + 2);
    }
  } else {
    size_t colon = t.rfind(':');
    if (colon == std::string::npos) {
      host = t;
    } else {
      host = t.substr(0, colon);
      port = t.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
  uint64_t p = default_port;
  if (!port.empty() || default_port == 0) {
    if (!ParseUnsigned(port, 65535, &p) || p == 0) return false;
  }
  out->host = host;
  out->port = static_cast<uint16_t>(p);
  return true;
}

bool LoadEngineConfig(const std::string& text, EngineConfig* out, std::string* error) {
  std::vector<ConfigEntry> top;
  if (!ParseConfigText(text, &top, error)) return false;
  EngineConfig c;
  const ConfigEntry* account = FindIn(top, "AccountPass");
  const ConfigEntry* user = account ? account->Find("User") : nullptr;
  if (!user || user->text.empty()) {
    *error = "no (AccountPass)(User)";
    return false;
  }
  c.user = user->text;
  if (const ConfigEntry* e = account->Find("Pass")) c.pass = e->text;
  if (const ConfigEntry* e = account->Find("Comment")) c.comment = e->text;
  const ConfigEntry* base = FindIn(top, "Base");
  if (!base) {
    *error = "no (Base)";
    return false;
  }
  uint64_t n = 0;
  if (const ConfigEntry* e = base->Find("SvrAddr")) {
    if (!ParseHostPort(e->text, kDefaultServicePort, &c.service)) {
      *error = "bad (Base)(SvrAddr)";
      return false;
    }
  }
  if (const ConfigEntry* e = base->Find("Domain")) c.domain = Trim(e->text);
  if (const ConfigEntry* e = base->Find("Direct")) {
    if (!ParseUnsigned(Trim(e->text), 1, &n)) {
      *error = "bad (Base)(Direct)";
      return false;
    }
    c.direct = n != 0;
  }
  if (const ConfigEntry* e = base->Find("TunnelPort")) {
    if (!ParseUnsigned(Trim(e->text), 65535, &n)) {
      *error = "bad (Base)(TunnelPort)";
      return false;
    }
    c.tunnel_port = static_cast<uint16_t>(n);
  }
  if (const ConfigEntry* e = base->Find("LogLevel")) {
    if (!ParseUnsigned(Trim(e->text), 3, &n)) {
      *error = "bad (Base)(LogLevel)";
      return false;
    }
    c.log_level = static_cast<int>(n);
  }
  if (const ConfigEntry* e = base->Find("AllowTarget")) {
    std::string list = e->text;
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string item = Trim(list.substr(start, comma - start));
      if (!item.empty()) c.allow_targets.push_back(item);
      start = comma + 1;
    }
  }
  if (const ConfigEntry* e = FindIn(top, "ClientOnly")) {
    if (!ParseUnsigned(Trim(e->text), 1, &n)) {
      *error = "bad (ClientOnly)";
      return false;
    }
    c.client_only = n != 0;
  }
  if (const ConfigEntry* e = FindIn(top, "ForwardSpeed")) {
    if (!ParseUnsigned(Trim(e->text), UINT64_MAX, &n)) {
      *error = "bad (ForwardSpeed)";
      return false;
    }
    c.forward_speed = n;
  }
  if (const ConfigEntry* e = FindIn(top, "Proxy")) {
    // The client library writes (Enable){flag}(Host){h:p}; (Addr) is the older spelling.
    const ConfigEntry* enable = e->Find("Enable");
    bool enabled = !enable || Trim(enable->text).empty() || Trim(enable->text) != "0";
    const ConfigEntry* addr = e->Find("Host");
    if (!addr) addr = e->Find("Addr");
    if (enabled && addr && !Trim(addr->text).empty()) {
      if (!ParseHostPort(addr->text, 0, &c.proxy)) {
        *error = "bad (Proxy)(Host)";
        return false;
      }
      if (const ConfigEntry* u = e->Find("User")) c.proxy_user = u->text;
      if (const ConfigEntry* p = e->Find("Pass")) c.proxy_pass = p->text;
    }
  }
  if (const ConfigEntry* e = FindIn(top, "Home")) c.home = Trim(e->text);
  *out = std::move(c);
  return true;
}

bool SplitPeerId(const std::string& id, std::string* user, std::string* group) {
  static const std::string kPrefix = "_DEV_";
  if (id.size() > 127 || id.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t at = id.rfind('@');
  if (at == std::string::npos || at <= kPrefix.size() || at + 1 >= id.size()) return false;
  *user = id.substr(kPrefix.size(), at - kPrefix.size());
  *group = id.substr(at + 1);
  return true;
}

}  // namespace zelt::engine
