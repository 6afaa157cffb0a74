#include "tools/zelt-demo-rdphost/ini_text.h"

#include <vector>

namespace zelt::demo {
namespace {

struct Line {
  std::string text;  // without its line feed
  bool ends = true;  // followed by a line feed in the source
};

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

std::string Join(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& line : lines) out += line.text + (line.ends ? "\n" : "");
  return out;
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool IsHeader(const std::string& line) {
  std::string t = Trimmed(line);
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The key of a "key=value" line, "" for comments and other lines.
std::string KeyOf(const std::string& line) {
  std::string t = Trimmed(line);
  if (t.empty() || t[0] == '#' || t[0] == ';') return "";
  size_t eq = t.find('=');
  return eq == std::string::npos ? "" : Trimmed(t.substr(0, eq));
}

// Index of the section's header line, or -1.
long FindSection(const std::vector<Line>& lines, const std::string& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Trimmed(lines[i].text) == "[" + section + "]") return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

std::string SetIniValue(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value) {
  std::vector<Line> lines = SplitLines(text);
  const std::string entry = key + "=" + value;
  long header = FindSection(lines, section);
  if (header < 0) {
    if (!lines.empty()) lines.back().ends = true;
    lines.push_back({"[" + section + "]"});
    lines.push_back({entry});
    return Join(lines);
  }
  for (size_t i = static_cast<size_t>(header) + 1; i < lines.size() && !IsHeader(lines[i].text);
       ++i) {
    if (KeyOf(lines[i].text) == key) {
      lines[i].text = entry;
      return Join(lines);
    }
  }
  lines[static_cast<size_t>(header)].ends = true;
  lines.insert(lines.begin() + header + 1, Line{entry});
  return Join(lines);
}

std::string GetIniValue(const std::string& text, const std::string& section,
                        const std::string& key) {
  std::vector<Line> lines = SplitLines(text);
  long header = FindSection(lines, section);
  if (header < 0) return "";
  for (size_t i = static_cast<size_t>(header) + 1; i < lines.size() && !IsHeader(lines[i].text);
       ++i) {
    if (KeyOf(lines[i].text) == key) {
      std::string t = Trimmed(lines[i].text);
      return Trimmed(t.substr(t.find('=') + 1));
    }
  }
  return "";
}

}  // namespace zelt::demo
