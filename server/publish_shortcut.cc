// Shortcut and program files as the administrator picks them: the name, the raw target and the
// icon saved as PNG into the data folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "common/files.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/desktop_entry.h"
#include "platform/icon_reader.h"
#include "platform/png_writer.h"
#include "platform/shell_link.h"
#include "server/publish_api.h"

namespace zelt::publish {
namespace {

using zelt::platform::IconImage;

// What a picked file gives, whatever its kind.
struct Shortcut {
  std::wstring target;
  std::wstring icon_file;  // icon location as stored (Windows path, theme name or file)
  int icon_index = 0;
  bool theme_icon = false;  // icon_file is an application entry's Icon value
};

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

std::string FilePrefix(const std::string& file, size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(in ? n : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// A .lnk file (by name or by its header) is read as a shortcut, a .desktop file as an
// application entry, and any other regular file is a program of its own.
bool LoadShortcut(const std::wstring& path, Shortcut* out) {
  const std::string file = zelt::platform::WideToUtf8(path);
  std::string head = FilePrefix(file, 20);
  const std::wstring lower = Lower(path);
  if (EndsWith(lower, L".lnk") || zelt::platform::LooksLikeShellLink(head.data(), head.size())) {
    zelt::platform::ShellLink link;
    if (!zelt::platform::ReadShellLinkFile(file, &link)) return false;
    out->target = link.RawTarget();
    out->icon_file = link.IconFile();
    out->icon_index = link.icon_index;
    return true;
  }
  if (EndsWith(lower, L".desktop")) {
    zelt::platform::DesktopEntry entry;
    if (!zelt::platform::ReadDesktopEntryFile(file, &entry)) return false;
    out->target = entry.program;
    out->icon_file = entry.icon;
    out->theme_icon = true;
    return true;
  }
  if (FileExists(path) != 1 || FolderExists(path) == 1) return false;
  out->target = path;
  return true;
}

// The large icon the shortcut names, or that its target carries.
bool ShortcutIcon(const Shortcut& s, IconImage* icon) {
  const zelt::platform::DriveMap drives = DriveMapSetting();
  if (!s.icon_file.empty()) {
    std::string file =
        s.theme_icon ? zelt::platform::FindThemeIcon(s.icon_file, zelt::platform::kLargeIconSize)
                     : zelt::platform::ResolveWindowsPath(s.icon_file, drives);
    return !file.empty() &&
           zelt::platform::ExtractLargeIcon(file, s.theme_icon ? 0 : s.icon_index, icon);
  }
  if (s.target.empty()) return false;
  std::string file = zelt::platform::ResolveWindowsPath(s.target, drives);
  return !file.empty() && zelt::platform::ExtractLargeIcon(file, 0, icon);
}

}  // namespace

zelt::platform::DriveMap DriveMapSetting() {
  std::wstring text = GetVantorConfig(common::kSettingsSection, kDriveMapKey, L"");
  if (!text.empty()) return zelt::platform::ParseDriveMap(text);
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  std::string folder;
  if (prefix && *prefix == '/') {
    folder = prefix;
  } else if (home && *home == '/') {
    folder = std::string(home) + "/.wine";
  } else {
    return {};
  }
  return zelt::platform::ParseDriveMap(L"C:=" + zelt::platform::Utf8ToWide(folder) + L"/drive_c");
}

std::string UnsafeNameReason(const std::wstring& name) {
  if (name.empty()) return "the name is empty";
  if (name.find_first_of(L"/\\") != std::wstring::npos) return "the name holds a path separator";
  if (name.find(L"..") != std::wstring::npos || name == L".") return "the name holds \"..\"";
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F) return "the name holds a control character";
  }
  return std::string();
}

std::wstring DataFile(const std::wstring& file) {
  return zelt::common::ProgramDataFolder() + L"/" + file;
}

}  // namespace zelt::publish

std::wstring GetFileName2(const std::wstring& file_name) {
  size_t dot = file_name.find(L'.');
  return dot == std::wstring::npos ? std::wstring() : file_name.substr(0, dot);
}

bool GetShortcutInfo(const wchar_t* path, std::wstring& name, std::wstring& target) {
  if (path == nullptr) return false;
  const std::wstring file = path;
  zelt::publish::Shortcut shortcut;
  if (!zelt::publish::LoadShortcut(file, &shortcut)) return false;
  std::wstring base =
      file.substr(file.rfind(L'/') == std::wstring::npos ? 0 : file.rfind(L'/') + 1);
  if (!base.empty()) name = GetFileName2(base);
  target = shortcut.target;

  zelt::platform::IconImage icon;
  if (!zelt::publish::ShortcutIcon(shortcut, &icon)) return true;
  std::string why = zelt::publish::UnsafeNameReason(name);
  if (!why.empty()) {
    CreateSoftwareLog(std::to_string(std::time(nullptr)) + ": icon not saved, " + why + "\n");
    return true;
  }
  CreateDeepDirectory(zelt::common::ProgramDataFolder().c_str());
  const std::wstring icon_path = zelt::publish::DataFile(name + L".ico");
  if (zelt::platform::WritePng(zelt::platform::WideToUtf8(icon_path), icon)) {
    std::fputs((ws2s(L"图标保存成功：" + icon_path) + "\n").c_str(), stdout);
  } else {
    std::fputs((ws2s(L"图标保存失败！") + "\n").c_str(), stdout);
  }
  std::fflush(stdout);
  return true;
}

bool GetShortcutTarget(const wchar_t* path, wchar_t* target, int size) {
  zelt::publish::Shortcut shortcut;
  if (path == nullptr || !zelt::publish::LoadShortcut(path, &shortcut)) {
    std::fputs((ws2s(L"加载快捷方式文件失败") + "\n").c_str(), stderr);
    return false;
  }
  if (shortcut.target.empty() || target == nullptr || size <= 0) {
    std::fputs((ws2s(L"获取目标路径失败") + "\n").c_str(), stderr);
    return false;
  }
  size_t n = std::min<size_t>(shortcut.target.size(), static_cast<size_t>(size) - 1);
  shortcut.target.copy(target, n);
  target[n] = L'\0';
  return true;
}
