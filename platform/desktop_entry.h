// Freedesktop application entries (.desktop files), what a Linux host offers as a shortcut: the
// program of the Exec line, its arguments, and the icon resolved in the icon-theme folders. A
// pure parser over text plus a lookup in the XDG data folders; stateless, any thread may call.
#pragma once

#include <string>

namespace zelt::platform {

// Entries larger than this are not application entries.
inline constexpr size_t kMaxDesktopEntryBytes = 1u << 20;

struct DesktopEntry {
  std::wstring name;         // Name= (the unlocalised one)
  std::wstring program;      // first word of Exec; looked up on $PATH when it has no "/"
  std::wstring arguments;    // the other words of Exec, field codes removed, joined by blanks
  std::wstring icon;         // Icon= as written: a theme icon name or an absolute path
  std::wstring working_dir;  // Path=
};

// The "Desktop Entry" group of an entry of type Application with an Exec line; false (with a
// reason) for anything else.
bool ParseDesktopEntry(const std::string& text, DesktopEntry* out, std::string* error = nullptr);
bool ReadDesktopEntryFile(const std::string& path, DesktopEntry* out, std::string* error = nullptr);

// The PNG file of an icon: an absolute path that exists as it is; a name in the "hicolor" theme
// of $XDG_DATA_HOME/icons, ~/.icons and each $XDG_DATA_DIRS/icons (the size nearest to `size`,
// larger before smaller), then NAME.png in those data folders' "pixmaps". Empty when none.
std::string FindThemeIcon(const std::wstring& icon, int size);

}  // namespace zelt::platform
