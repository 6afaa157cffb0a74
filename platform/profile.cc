#include "platform/profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_lock.h"

namespace {

using zelt::platform::Utf8ToWide;
using zelt::platform::WideToUtf8;

std::wstring Strip(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find(L'\n', start);
    size_t end = nl == std::wstring::npos ? text.size() : nl;
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::wstring::npos) break;
    start = nl + 1;
  }
  return lines;
}

// "[name]" -> name; false for other lines.
bool SectionName(const std::wstring& line, std::wstring* name) {
  std::wstring s = Strip(line);
  if (s.size() < 2 || s.front() != L'[') return false;
  size_t close = s.find(L']');
  if (close == std::wstring::npos) return false;
  *name = Strip(s.substr(1, close - 1));
  return true;
}

// "key=value" -> key, value; false for comments and other lines.
bool KeyValue(const std::wstring& line, std::wstring* key, std::wstring* value) {
  std::wstring s = Strip(line);
  if (s.empty() || s[0] == L';' || s[0] == L'#') return false;
  size_t eq = s.find(L'=');
  if (eq == std::wstring::npos) return false;
  *key = Strip(s.substr(0, eq));
  *value = Strip(s.substr(eq + 1));
  return true;
}

bool LoadLines(const std::string& path, std::vector<std::wstring>* lines) {
  std::string data;
  if (!zelt::platform::internal::ReadWholeFile(path, &data)) return false;
  if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  *lines = SplitLines(Utf8ToWide(data));
  return true;
}

DWORD CopyOut(const std::wstring& value, wchar_t* out, DWORD size) {
  if (!out || size == 0) return 0;
  DWORD n = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
  std::copy(value.begin(), value.begin() + n, out);
  out[n] = 0;
  return n;
}

}  // namespace

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                               wchar_t* out, DWORD size, const wchar_t* file) {
  std::wstring fallback = def ? def : L"";
  std::vector<std::wstring> lines;
  if (!section || !key || !file || !LoadLines(WideToUtf8(file), &lines))
    return CopyOut(fallback, out, size);
  bool in_section = false;
  for (const auto& line : lines) {
    std::wstring name, k, v;
    if (SectionName(line, &name)) {
      in_section = SameName(name, section);
    } else if (in_section && KeyValue(line, &k, &v) && SameName(k, key)) {
      if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return CopyOut(v, out, size);
    }
  }
  return CopyOut(fallback, out, size);
}

UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int def,
                           const wchar_t* file) {
  wchar_t buf[64];
  GetPrivateProfileStringW(section, key, L"", buf, 64, file);
  wchar_t* end = nullptr;
  long v = std::wcstol(buf, &end, 10);
  return end == buf ? static_cast<UINT>(def) : static_cast<UINT>(v);
}

BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* file) {
  if (!section || !file) return FALSE;
  // A line break (or "]" in a section, "=" in a key) would smuggle other entries into the file.
  auto breaks_lines = [](const wchar_t* s, const wchar_t* extra) {
    return s && std::wcspbrk(s, extra) != nullptr;
  };
  if (breaks_lines(section, L"\r\n]") || breaks_lines(key, L"\r\n=") ||
      breaks_lines(value, L"\r\n"))
    return FALSE;
  std::string path = WideToUtf8(file);
  std::string folder = zelt::platform::internal::FolderOf(path);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
  zelt::platform::internal::FolderLock lock(folder);
  std::vector<std::wstring> lines;
  LoadLines(path, &lines);

  // Locate the section's header and the end of its body (before trailing blank lines).
  long header = -1;
  size_t body_end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::wstring name;
    if (!SectionName(lines[i], &name)) continue;
    if (header >= 0) {
      body_end = i;
      break;
    }
    if (SameName(name, section)) header = static_cast<long>(i);
  }
  if (header < 0) {
    if (!key || !value) return TRUE;  // nothing to delete
    if (!lines.empty() && !Strip(lines.back()).empty()) lines.emplace_back();
    lines.push_back(L"[" + std::wstring(section) + L"]");
    lines.push_back(std::wstring(key) + L"=" + value);
  } else if (!key) {
    lines.erase(lines.begin() + header, lines.begin() + body_end);
  } else {
    size_t found = lines.size();
    for (size_t i = header + 1; i < body_end; ++i) {
      std::wstring k, v;
      if (KeyValue(lines[i], &k, &v) && SameName(k, key)) {
        found = i;
        break;
      }
    }
    if (found != lines.size()) {
      if (value) {
        std::wstring k, v;
        KeyValue(lines[found], &k, &v);
        lines[found] = k + L"=" + value;
      } else {
        lines.erase(lines.begin() + found);
      }
    } else if (value) {
      size_t at = body_end;
      while (at > static_cast<size_t>(header) + 1 && Strip(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + at, std::wstring(key) + L"=" + value);
    }
  }
  std::wstring text;
  for (const auto& l : lines) text += l + L"\n";
  return zelt::platform::internal::ReplaceFileAtomically(path, WideToUtf8(text), 0644) ? TRUE
                                                                                       : FALSE;
}
