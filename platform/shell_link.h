// Reader of Windows shortcut files (.lnk), the stand-in for the shell-link object: the header,
// the target ID list, the link info, the string data and the extra-data blocks that hold the
// environment-variable forms of the target and the icon. A pure parser over bytes: every length
// field is checked against what is left, nothing is allocated beyond the input's size and every
// loop advances. Stateless; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelt::platform {

// Flags of the header that the reader looks at.
inline constexpr uint32_t kLinkHasIdList = 0x1;
inline constexpr uint32_t kLinkHasLinkInfo = 0x2;
inline constexpr uint32_t kLinkHasName = 0x4;
inline constexpr uint32_t kLinkHasRelativePath = 0x8;
inline constexpr uint32_t kLinkHasWorkingDir = 0x10;
inline constexpr uint32_t kLinkHasArguments = 0x20;
inline constexpr uint32_t kLinkHasIconLocation = 0x40;
inline constexpr uint32_t kLinkIsUnicode = 0x80;
inline constexpr uint32_t kLinkForceNoLinkInfo = 0x100;
inline constexpr uint32_t kLinkHasExpString = 0x200;
inline constexpr uint32_t kLinkHasExpIcon = 0x4000;

// Shortcuts are a few kilobytes; anything beyond this is not one.
inline constexpr size_t kMaxShellLinkBytes = 1u << 20;

struct ShellLink {
  uint32_t link_flags = 0;
  uint32_t file_attributes = 0;
  uint32_t file_size = 0;
  int32_t icon_index = 0;
  uint32_t show_command = 0;
  uint16_t hotkey = 0;
  // The file-system path the target ID list spells ("C:\dir\file"), empty when its items name
  // something else (a control-panel item, a network place).
  std::wstring id_list_path;
  // Link info: the local path of the target and the suffix after its common part, or the share
  // name when the target lives on the network.
  std::wstring local_base_path;
  std::wstring network_share;
  std::wstring common_path_suffix;
  // String data.
  std::wstring name;
  std::wstring relative_path;
  std::wstring working_dir;
  std::wstring arguments;
  std::wstring icon_location;
  // Extra data: the unexpanded forms ("%windir%\notepad.exe"), empty when not stored.
  std::wstring env_target;
  std::wstring icon_env_location;

  // The path the shell gives as the raw target (environment variables not expanded): the
  // environment form when stored, else the link info's path, else the ID list's path.
  std::wstring RawTarget() const;
  // The icon file as stored: the environment form when stored, else the string data's.
  std::wstring IconFile() const;
};

// False with a reason in `error` (when given) for anything that breaks the format.
bool ParseShellLink(const void* data, size_t size, ShellLink* out, std::string* error = nullptr);

// Reads and parses the file at `path` (UTF-8); files beyond kMaxShellLinkBytes are refused.
bool ReadShellLinkFile(const std::string& path, ShellLink* out, std::string* error = nullptr);

// True when the bytes begin with the shortcut header (size 0x4C and the shell-link class id).
bool LooksLikeShellLink(const void* data, size_t size);

}  // namespace zelt::platform
