// A small writer of Windows shortcut files for test variants: a target through the link info
// and/or the ID list, the string data, the environment blocks and the icon index. Only what the
// tests need; the bytes follow the shortcut format so the reader under test sees real files.
// Header-only; plain functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace zelt::test {

struct LnkParts {
  // Link info: the local base path and the common path suffix (no link info when both empty).
  std::wstring local_path;
  std::wstring path_suffix;
  bool unicode_link_info = false;  // also store the Unicode forms (header size 0x24)
  // ID list: the volume ("C:\") then one file-entry item per name (no ID list when empty).
  std::vector<std::wstring> id_list;
  std::wstring name;
  std::wstring relative_path;
  std::wstring working_dir;
  std::wstring arguments;
  std::wstring icon_location;
  std::wstring env_target;         // environment block (sets the flag that says it is there)
  std::wstring icon_env_location;  // icon environment block (likewise)
  int32_t icon_index = 0;
  bool unicode = true;  // string data as UTF-16 (else in the ANSI code page)
};

namespace lnk_detail {

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::string Utf16(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u >= 0x10000) {
      u -= 0x10000;
      Put16(out, 0xD800 + (u >> 10));
      Put16(out, 0xDC00 + (u & 0x3FF));
    } else {
      Put16(out, u);
    }
  }
  return out;
}
inline std::string Ansi(const std::wstring& text) { return zelt::platform::WideToAnsi(text); }

// A file-entry item (type 0x32, or 0x31 for a folder) with its long name in a version-3
// extension block.
inline std::string FileEntry(const std::wstring& name, bool folder) {
  std::string body;
  body += static_cast<char>(folder ? 0x31 : 0x32);
  body += '\0';
  Put32(body, 0);           // file size
  Put32(body, 0x3C1A2B00);  // DOS date and time
  Put16(body, folder ? 0x10 : 0x20);
  std::string short_name = Ansi(name.substr(0, 8));
  body += short_name;
  body += '\0';
  if ((body.size() + 2) % 2 == 1) body += '\0';
  std::string ext;
  Put16(ext, 0);  // size, set below
  Put16(ext, 3);  // version
  Put32(ext, 0xBEEF0004);
  Put32(ext, 0x3C1A2B00);
  Put32(ext, 0x3C1A2B00);
  Put16(ext, 0x14);
  Put16(ext, 0);  // no localised name
  ext += Utf16(name);
  Put16(ext, 0);
  Put16(ext, 0x14);  // offset of this block's version
  ext[0] = static_cast<char>(ext.size() & 0xFF);
  ext[1] = static_cast<char>(ext.size() >> 8);
  body += ext;
  std::string item;
  Put16(item, static_cast<uint32_t>(body.size() + 2));
  return item + body;
}

inline std::string EnvBlock(uint32_t signature, const std::wstring& text) {
  std::string block;
  Put32(block, 0x314);
  Put32(block, signature);
  std::string ansi = Ansi(text);
  ansi.resize(260, '\0');
  std::string unicode = Utf16(text);
  unicode.resize(520, '\0');
  return block + ansi + unicode;
}

}  // namespace lnk_detail

inline std::string WriteLnk(const LnkParts& parts) {
  using namespace lnk_detail;
  uint32_t flags = 0;
  const bool link_info = !parts.local_path.empty() || !parts.path_suffix.empty();
  if (!parts.id_list.empty()) flags |= 0x1;
  if (link_info) flags |= 0x2;
  if (!parts.name.empty()) flags |= 0x4;
  if (!parts.relative_path.empty()) flags |= 0x8;
  if (!parts.working_dir.empty()) flags |= 0x10;
  if (!parts.arguments.empty()) flags |= 0x20;
  if (!parts.icon_location.empty()) flags |= 0x40;
  if (parts.unicode) flags |= 0x80;
  if (!parts.env_target.empty()) flags |= 0x200;
  if (!parts.icon_env_location.empty()) flags |= 0x4000;

  std::string out;
  Put32(out, 0x4C);
  out += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  Put32(out, flags);
  Put32(out, 0x20);  // archive
  out += std::string(24, '\0');
  Put32(out, 0);  // target size
  Put32(out, static_cast<uint32_t>(parts.icon_index));
  Put32(out, 1);  // normal window
  out += std::string(12, '\0');

  if (!parts.id_list.empty()) {
    std::string items;
    // This PC, then the volume, then the names.
    Put16(items, 0x14);
    items +=
        std::string("\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 18);
    std::string volume = "\x2F" + Ansi(parts.id_list[0]);
    volume.resize(23, '\0');
    Put16(items, static_cast<uint32_t>(volume.size() + 2));
    items += volume;
    for (size_t i = 1; i < parts.id_list.size(); ++i) {
      items += FileEntry(parts.id_list[i], i + 1 < parts.id_list.size());
    }
    Put16(items, 0);
    Put16(out, static_cast<uint32_t>(items.size()));
    out += items;
  }

  if (link_info) {
    const uint32_t header = parts.unicode_link_info ? 0x24 : 0x1C;
    std::string info(header, '\0');
    Set32(info, 4, header);
    Set32(info, 8, 1);  // volume id and local base path
    Set32(info, 12, header);
    std::string volume;
    Put32(volume, 0x11);
    Put32(volume, 3);  // fixed drive
    Put32(volume, 0x307A8A81);
    Put32(volume, 0x10);
    volume += '\0';
    info += volume;
    Set32(info, 16, static_cast<uint32_t>(info.size()));
    info += Ansi(parts.local_path) + '\0';
    Set32(info, 24, static_cast<uint32_t>(info.size()));
    info += Ansi(parts.path_suffix) + '\0';
    if (parts.unicode_link_info) {
      Set32(info, 28, static_cast<uint32_t>(info.size()));
      info += Utf16(parts.local_path);
      Put16(info, 0);
      Set32(info, 32, static_cast<uint32_t>(info.size()));
      info += Utf16(parts.path_suffix);
      Put16(info, 0);
    }
    Set32(info, 0, static_cast<uint32_t>(info.size()));
    out += info;
  }

  for (const std::wstring* s : {&parts.name, &parts.relative_path, &parts.working_dir,
                                &parts.arguments, &parts.icon_location}) {
    if (s->empty()) continue;
    std::string bytes = parts.unicode ? Utf16(*s) : Ansi(*s);
    Put16(out, static_cast<uint32_t>(parts.unicode ? bytes.size() / 2 : bytes.size()));
    out += bytes;
  }
  if (!parts.env_target.empty()) out += EnvBlock(0xA0000001, parts.env_target);
  if (!parts.icon_env_location.empty()) out += EnvBlock(0xA0000007, parts.icon_env_location);
  Put32(out, 0);
  return out;
}

}  // namespace zelt::test
