#include "platform/xrdp_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zelt::platform {

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

struct Line {
  std::string body;  // without the line end
  std::string end;   // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    Line line;
    if (nl == std::string::npos) {
      line.body = text.substr(start);
      start = text.size();
    } else {
      line.body = text.substr(start, nl - start);
      line.end = "\n";
      start = nl + 1;
    }
    if (!line.body.empty() && line.body.back() == '\r') {
      line.body.pop_back();
      line.end = "\r" + line.end;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// "[Name]" -> "name"; empty when the line is no section header.
std::string SectionOf(const std::string& body) {
  std::string t = Trim(body);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return "";
  return Lower(Trim(t.substr(1, t.size() - 2)));
}

// The key of a "key=value" line ("" for comments and other lines), and where the value starts.
std::string KeyOf(const std::string& body, size_t* value_at) {
  std::string t = Trim(body);
  if (t.empty() || t[0] == ';' || t[0] == '#') return "";
  size_t eq = body.find('=');
  if (eq == std::string::npos) return "";
  *value_at = eq + 1;
  return Lower(Trim(body.substr(0, eq)));
}

// Replaces the number at the end of a port value ("3389", "tcp://:3389"), or the whole value.
std::string WithPortTrimmed(const std::string& v, int port) {
  size_t digits = v.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(v[digits - 1]))) --digits;
  if (digits < v.size() && (digits == 0 || v[digits - 1] == ':'))
    return v.substr(0, digits) + std::to_string(port);
  return std::to_string(port);
}

std::string WithPort(const std::string& value, int port) {
  const std::string blanks = value.substr(0, value.find_first_not_of(" \t"));
  return blanks + WithPortTrimmed(Trim(value), port);
}

bool ReadAll(const std::string& path, std::string* text, struct stat* st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_size < (1 << 22);
  if (ok) {
    std::string data;
    char buf[8192];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(r));
    ok = r == 0;
    if (ok) *text = std::move(data);
  }
  close(fd);
  return ok;
}

}  // namespace

std::string SetXrdpPortInText(const std::string& text, int port) {
  std::vector<Line> lines = SplitLines(text);
  const std::string default_end =
      !lines.empty() && lines.front().end == "\r\n" ? std::string("\r\n") : std::string("\n");
  std::string section;
  long globals_at = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string s = SectionOf(lines[i].body);
    if (!s.empty()) {
      section = s;
      if (s == "globals" && globals_at < 0) globals_at = static_cast<long>(i);
      continue;
    }
    size_t value_at = 0;
    if (section == "globals" && KeyOf(lines[i].body, &value_at) == "port") {
      lines[i].body =
          lines[i].body.substr(0, value_at) + WithPort(lines[i].body.substr(value_at), port);
      std::string out;
      for (const auto& l : lines) out += l.body + l.end;
      return out;
    }
  }
  const std::string entry = "port=" + std::to_string(port);
  if (globals_at >= 0) {
    lines.insert(lines.begin() + globals_at + 1, Line{entry, default_end});
  } else {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = default_end;
    lines.push_back(Line{"[Globals]", default_end});
    lines.push_back(Line{entry, default_end});
  }
  std::string out;
  for (const auto& l : lines) out += l.body + l.end;
  return out;
}

int ReadXrdpPort(const std::string& path) {
  std::string text;
  struct stat st {};
  if (!ReadAll(path, &text, &st)) return 0;
  std::string section;
  for (const auto& line : SplitLines(text)) {
    std::string s = SectionOf(line.body);
    if (!s.empty()) {
      section = s;
      continue;
    }
    size_t value_at = 0;
    if (section != "globals" || KeyOf(line.body, &value_at) != "port") continue;
    std::string value = Trim(line.body.substr(value_at));
    size_t digits = value.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(value[digits - 1]))) --digits;
    if (digits == value.size()) return 0;
    long port = std::strtol(value.c_str() + digits, nullptr, 10);
    return port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
  }
  return 0;
}

bool WriteXrdpPort(const std::string& path, int port) {
  if (port < 1 || port > 65535) return false;
  std::string text;
  struct stat st {};
  if (!ReadAll(path, &text, &st)) return false;
  const std::string updated = SetXrdpPortInText(text, port);
  if (updated == text) return true;
  // A new file beside the old one, moved over it: readers see the old or the new file whole.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, st.st_mode & 07777) == 0;
  if (ok && geteuid() == 0) ok = fchown(fd, st.st_uid, st.st_gid) == 0;
  size_t written = 0;
  while (ok && written < updated.size()) {
    ssize_t w = write(fd, updated.data() + written, updated.size() - written);
    if (w <= 0)
      ok = false;
    else
      written += static_cast<size_t>(w);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  if (dir.empty()) dir = ".";
  if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace zelt::platform
