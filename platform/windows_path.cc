#include "platform/windows_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cwctype>
#include <vector>

#include "platform/codepage.h"

namespace zelt::platform {
namespace {

// A folder with more entries than this is not searched for a differently cased name.
constexpr size_t kMaxEntriesScanned = 100000;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case; the exact name first.
bool FindEntry(const std::string& folder, const std::wstring& name, std::string* found) {
  std::string exact = WideToUtf8(name);
  if (Exists(folder + "/" + exact)) {
    *found = exact;
    return true;
  }
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return false;
  const std::wstring wanted = Lower(name);
  bool ok = false;
  size_t seen = 0;
  while (dirent* entry = readdir(dir)) {
    if (++seen > kMaxEntriesScanned) break;
    if (Lower(Utf8ToWide(entry->d_name)) == wanted) {
      *found = entry->d_name;
      ok = true;
      break;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

DriveMap ParseDriveMap(const std::wstring& text) {
  DriveMap map;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring entry = text.substr(start, end - start);
    start = end + 1;
    while (!entry.empty() && std::iswspace(static_cast<wint_t>(entry.front()))) entry.erase(0, 1);
    while (!entry.empty() && std::iswspace(static_cast<wint_t>(entry.back()))) entry.pop_back();
    if (entry.size() < 4 || entry[1] != L':' || entry[2] != L'=' || entry[3] != L'/') continue;
    wchar_t letter = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(entry[0])));
    if (letter < L'A' || letter > L'Z') continue;
    std::string folder = WideToUtf8(entry.substr(3));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    map[letter] = folder;
  }
  return map;
}

std::wstring ExpandWindowsVariables(const std::wstring& path) {
  static const std::pair<const wchar_t*, const wchar_t*> kVariables[] = {
      {L"systemroot", L"C:\\Windows"},
      {L"windir", L"C:\\Windows"},
      {L"systemdrive", L"C:"},
      {L"programfiles", L"C:\\Program Files"},
      {L"programw6432", L"C:\\Program Files"},
      {L"programfiles(x86)", L"C:\\Program Files (x86)"},
      {L"commonprogramfiles", L"C:\\Program Files\\Common Files"},
      {L"commonprogramfiles(x86)", L"C:\\Program Files (x86)\\Common Files"},
      {L"programdata", L"C:\\ProgramData"},
      {L"allusersprofile", L"C:\\ProgramData"},
      {L"public", L"C:\\Users\\Public"},
  };
  std::wstring out;
  size_t i = 0;
  while (i < path.size()) {
    size_t close = path[i] == L'%' ? path.find(L'%', i + 1) : std::wstring::npos;
    if (close == std::wstring::npos) {
      out += path[i++];
      continue;
    }
    std::wstring name = Lower(path.substr(i + 1, close - i - 1));
    const wchar_t* value = nullptr;
    for (const auto& [known, place] : kVariables) {
      if (name == known) value = place;
    }
    if (value) {
      out += value;
      i = close + 1;
    } else {
      out += path[i++];
    }
  }
  return out;
}

std::string ResolveWindowsPath(const std::wstring& raw, const DriveMap& drives) {
  if (raw.find(L'\0') != std::wstring::npos) return std::string();
  std::wstring path = ExpandWindowsVariables(raw);
  std::string root;
  size_t rest_at = 0;
  if (!path.empty() && path[0] == L'/') {
    std::string linux_path = WideToUtf8(path);
    return Exists(linux_path) ? linux_path : std::string();
  }
  if (path.size() < 2 || path[1] != L':' ||
      (path.size() > 2 && path[2] != L'\\' && path[2] != L'/')) {
    return std::string();
  }
  auto drive = drives.find(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(path[0]))));
  if (drive == drives.end()) return std::string();
  root = drive->second == "/" ? std::string() : drive->second;
  rest_at = 2;

  std::vector<std::string> parts;
  size_t i = rest_at;
  while (i < path.size()) {
    size_t end = path.find_first_of(L"\\/", i);
    if (end == std::wstring::npos) end = path.size();
    std::wstring part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    std::string folder = root;
    for (const std::string& p : parts) folder += "/" + p;
    std::string found;
    if (!FindEntry(folder, part, &found)) return std::string();
    parts.push_back(found);
  }
  std::string result = root;
  for (const std::string& p : parts) result += "/" + p;
  if (result.empty()) result = "/";
  return Exists(result) ? result : std::string();
}

}  // namespace zelt::platform
