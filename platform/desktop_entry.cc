#include "platform/desktop_entry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/le_reader.h"

namespace zelt::platform {
namespace {

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The escapes of a string value: \s \n \t \r \\.
std::string Unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
}

// The words of an Exec value: blanks separate, double quotes group (with \" \` \$ \\ inside),
// field codes are dropped ("%%" is a percent sign).
bool SplitExec(const std::string& exec, std::vector<std::string>* words) {
  std::string word;
  bool in_word = false;
  bool only_codes = true;  // the word so far consists of field codes alone
  auto finish = [&] {
    if (in_word && !(only_codes && word.empty())) words->push_back(word);
    word.clear();
    in_word = false;
    only_codes = true;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == ' ' || c == '\t') {
      finish();
      continue;
    }
    in_word = true;
    if (c == '"') {
      only_codes = false;
      for (++i;; ++i) {
        if (i >= exec.size()) return false;  // an unclosed quote
        if (exec[i] == '"') break;
        if (exec[i] == '\\' && i + 1 < exec.size() &&
            std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += exec[i];
      }
      continue;
    }
    if (c == '%' && i + 1 < exec.size()) {
      char code = exec[++i];
      if (code == '%') {
        word += '%';
        only_codes = false;
      }
      continue;  // %f %F %u %U %i %c %k and the deprecated ones add nothing here
    }
    word += c;
    only_codes = false;
  }
  finish();
  return true;
}

std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return program;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> DataDirs() {
  std::vector<std::string> dirs;
  const char* home_data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (home_data && *home_data == '/') {
    dirs.push_back(home_data);
  } else if (home && *home == '/') {
    dirs.push_back(std::string(home) + "/.local/share");
  }
  const char* data = std::getenv("XDG_DATA_DIRS");
  std::string list = data && *data ? data : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
  }
  return dirs;
}

// The side of a theme size folder ("48x48", "48x48@2" counts 96); 0 when it is not one.
int FolderSide(const std::string& name) {
  size_t x = name.find('x');
  if (x == 0 || x == std::string::npos) return 0;
  int side = 0;
  for (size_t i = 0; i < x; ++i) {
    if (name[i] < '0' || name[i] > '9' || side > 100000) return 0;
    side = side * 10 + (name[i] - '0');
  }
  size_t at = name.find('@', x);
  if (at != std::string::npos && at + 1 < name.size()) {
    int scale = std::atoi(name.c_str() + at + 1);
    if (scale > 0 && scale < 16) side *= scale;
  }
  return side;
}

// Every "<theme>/<size>/<context>/NAME.png" of one hicolor folder, with its side.
void ThemeCandidates(const std::string& theme, const std::string& file,
                     std::vector<std::pair<int, std::string>>* out) {
  DIR* sizes = opendir(theme.c_str());
  if (!sizes) return;
  size_t seen = 0;
  while (dirent* s = readdir(sizes)) {
    if (++seen > 1000) break;
    int side = FolderSide(s->d_name);
    if (side == 0) continue;
    std::string size_dir = theme + "/" + s->d_name;
    DIR* contexts = opendir(size_dir.c_str());
    if (!contexts) continue;
    size_t seen_contexts = 0;
    while (dirent* c = readdir(contexts)) {
      if (++seen_contexts > 1000) break;
      if (c->d_name[0] == '.') continue;
      std::string candidate = size_dir + "/" + c->d_name + "/" + file;
      if (IsFile(candidate)) out->push_back({side, candidate});
    }
    closedir(contexts);
  }
  closedir(sizes);
}

}  // namespace

bool ParseDesktopEntry(const std::string& text, DesktopEntry* out, std::string* error) {
  *out = DesktopEntry();
  if (text.size() > kMaxDesktopEntryBytes) return Fail(error, "file too large for an entry");
  bool in_group = false;
  bool seen_group = false;
  std::string type, exec, name, icon, path;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return Fail(error, "broken group header");
      if (!seen_group && line != "[Desktop Entry]") {
        return Fail(error, "the first group is not \"Desktop Entry\"");
      }
      in_group = !seen_group;
      seen_group = true;
      continue;
    }
    if (!seen_group) return Fail(error, "a key before the first group");
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return Fail(error, "a line that is no key");
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    // The first occurrence counts; localised keys (Name[de]) are other keys.
    if (key == "Type" && type.empty()) type = value;
    if (key == "Exec" && exec.empty()) exec = Unescape(value);
    if (key == "Name" && name.empty()) name = Unescape(value);
    if (key == "Icon" && icon.empty()) icon = Unescape(value);
    if (key == "Path" && path.empty()) path = Unescape(value);
  }
  if (!seen_group) return Fail(error, "no \"Desktop Entry\" group");
  if (type != "Application") return Fail(error, "not an application entry");
  std::vector<std::string> words;
  if (!SplitExec(exec, &words)) return Fail(error, "unclosed quote in Exec");
  if (words.empty()) return Fail(error, "no program in Exec");
  std::string program = words[0].find('/') == std::string::npos ? OnPath(words[0]) : words[0];
  std::string arguments;
  for (size_t i = 1; i < words.size(); ++i) {
    if (i > 1) arguments += ' ';
    arguments += words[i];
  }
  out->name = Utf8ToWide(name);
  out->program = Utf8ToWide(program);
  out->arguments = Utf8ToWide(arguments);
  out->icon = Utf8ToWide(icon);
  out->working_dir = Utf8ToWide(path);
  return true;
}

bool ReadDesktopEntryFile(const std::string& path, DesktopEntry* out, std::string* error) {
  *out = DesktopEntry();
  std::string text;
  if (!ReadFileHead(path, kMaxDesktopEntryBytes, &text)) return Fail(error, "cannot read the file");
  return ParseDesktopEntry(text, out, error);
}

std::string FindThemeIcon(const std::wstring& icon, int size) {
  if (icon.empty() || icon.find(L'\0') != std::wstring::npos) return std::string();
  std::string name = WideToUtf8(icon);
  if (name[0] == '/') return IsFile(name) ? name : std::string();
  if (name.find('/') != std::string::npos || name == "." || name == "..") return std::string();
  std::string file = name;
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) file += ".png";

  std::vector<std::string> bases;
  std::vector<std::string> data_dirs = DataDirs();
  if (!data_dirs.empty()) bases.push_back(data_dirs[0] + "/icons");
  const char* home = std::getenv("HOME");
  if (home && *home == '/') bases.push_back(std::string(home) + "/.icons");
  for (size_t i = 1; i < data_dirs.size(); ++i) bases.push_back(data_dirs[i] + "/icons");
  for (const std::string& base : bases) {
    std::vector<std::pair<int, std::string>> found;
    ThemeCandidates(base + "/hicolor", file, &found);
    if (found.empty()) continue;
    std::stable_sort(found.begin(), found.end(), [size](const auto& a, const auto& b) {
      int da = std::abs(a.first - size), db = std::abs(b.first - size);
      if (da != db) return da < db;
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    });
    return found.front().second;
  }
  for (const std::string& dir : data_dirs) {
    std::string candidate = dir + "/pixmaps/" + file;
    if (IsFile(candidate)) return candidate;
  }
  return std::string();
}

}  // namespace zelt::platform
