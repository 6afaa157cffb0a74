#include "platform/shell_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/codepage.h"
#include "platform/le_reader.h"

namespace zelt::platform {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// 00021401-0000-0000-C000-000000000046 as stored.
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr uint32_t kLinkInfoHasLocalPath = 0x1;
constexpr uint32_t kLinkInfoHasNetwork = 0x2;

constexpr uint32_t kEnvBlockSignature = 0xA0000001;
constexpr uint32_t kIconEnvBlockSignature = 0xA0000007;
constexpr uint32_t kEnvBlockSize = 0x314;  // 8 + 260 ANSI bytes + 260 UTF-16 units
constexpr size_t kEnvAnsiBytes = 260;
constexpr size_t kEnvUnicodeUnits = 260;

constexpr uint32_t kFileEntryExtension = 0xBEEF0004;

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// A NUL-terminated ANSI text starting at `offset` of the range; false when no NUL ends it
// inside the range.
bool AnsiZ(const uint8_t* data, size_t size, size_t offset, std::wstring* out) {
  if (offset >= size) return false;
  const void* nul = std::memchr(data + offset, 0, size - offset);
  if (!nul) return false;
  size_t n = static_cast<const uint8_t*>(nul) - (data + offset);
  *out = AnsiToWide(std::string(reinterpret_cast<const char*>(data + offset), n));
  return true;
}

// A NUL-terminated UTF-16LE text starting at `offset`.
bool UnicodeZ(const uint8_t* data, size_t size, size_t offset, std::wstring* out) {
  if (offset >= size) return false;
  size_t units = (size - offset) / 2;
  for (size_t i = 0; i < units; ++i) {
    if (LoadLe16(data + offset + 2 * i) == 0) {
      *out = Utf16LeToWide(data + offset, i);
      return true;
    }
  }
  return false;
}

// Text of a fixed field: up to the first NUL, or the whole field without one.
std::wstring AnsiField(const uint8_t* data, size_t size) {
  const void* nul = std::memchr(data, 0, size);
  size_t n = nul ? static_cast<const uint8_t*>(nul) - data : size;
  return AnsiToWide(std::string(reinterpret_cast<const char*>(data), n));
}
std::wstring UnicodeField(const uint8_t* data, size_t units) {
  size_t n = 0;
  while (n < units && LoadLe16(data + 2 * n) != 0) ++n;
  return Utf16LeToWide(data, n);
}

// The long name of a file-entry item, kept in its extension block; empty when the block is not
// there or does not add up.
std::wstring LongNameOf(const uint8_t* ext, size_t size) {
  if (size < 8) return std::wstring();
  uint16_t ext_size = LoadLe16(ext);
  uint16_t version = LoadLe16(ext + 2);
  if (LoadLe32(ext + 4) != kFileEntryExtension || ext_size > size || ext_size < 8) {
    return std::wstring();
  }
  size_t offset = 18;              // size, version, signature, two times, one word
  if (version >= 7) offset += 18;  // a word, the file reference and eight unknown bytes
  if (version >= 3) offset += 2;   // size of the localised name
  if (version >= 9) offset += 4;
  if (version >= 8) offset += 4;
  std::wstring name;
  if (!UnicodeZ(ext, ext_size, offset, &name)) return std::wstring();
  return name;
}

// The name of one file-entry item (its bytes after the size field), long name preferred.
bool FileEntryName(const uint8_t* item, size_t size, std::wstring* out) {
  if (size < 12) return false;
  uint8_t type = item[0];
  size_t name_at = 12;  // type, a byte, file size, DOS time, attributes
  std::wstring short_name;
  size_t after;
  if (type & 0x04) {  // the short name is UTF-16
    if (!UnicodeZ(item, size, name_at, &short_name)) return false;
    after = name_at + 2 * (short_name.size() + 1);
  } else {
    if (!AnsiZ(item, size, name_at, &short_name)) return false;
    const void* nul = std::memchr(item + name_at, 0, size - name_at);
    after = static_cast<const uint8_t*>(nul) - item + 1;
    // The short name is padded to an even length; the extension blocks follow.
    if (after % 2 == 1) ++after;
  }
  std::wstring long_name;
  if (after < size) long_name = LongNameOf(item + after, size - after);
  *out = long_name.empty() ? short_name : long_name;
  return !out->empty();
}

// Walks the items of the ID list and spells the file-system path they name. The list must end
// with its terminal item inside the given size.
bool ParseIdList(LeReader list, std::wstring* path) {
  std::wstring drive;
  std::wstring rest;
  bool file_system = true;
  for (;;) {
    uint16_t item_size = 0;
    if (!list.U16(&item_size)) return false;
    if (item_size == 0) break;
    if (item_size < 3 || item_size - 2u > list.left()) return false;
    const uint8_t* item = list.here();
    size_t size = item_size - 2u;
    list.Skip(size);
    uint8_t type = item[0];
    if (!file_system) continue;
    if (type == 0x1F) continue;   // a root folder such as "This PC"
    if ((type & 0x70) == 0x20) {  // a volume: "C:\"
      if (!AnsiZ(item, size, 1, &drive)) file_system = false;
      continue;
    }
    if ((type & 0x70) == 0x30 && !drive.empty()) {
      std::wstring name;
      if (!FileEntryName(item, size, &name)) {
        file_system = false;
        continue;
      }
      if (!rest.empty()) rest += L'\\';
      rest += name;
      continue;
    }
    file_system = false;
  }
  if (file_system && !drive.empty()) {
    if (!rest.empty() && drive.back() != L'\\') drive += L'\\';
    *path = drive + rest;
  }
  return true;
}

bool ParseLinkInfo(LeReader& r, ShellLink* out, std::string* error) {
  const uint8_t* base = r.here();
  uint32_t total = 0, header = 0, flags = 0, volume_at = 0, local_at = 0, network_at = 0,
           suffix_at = 0;
  if (!r.U32(&total) || total < 0x1C || total - 4 > r.left()) {
    return Fail(error, "link info size exceeds the file");
  }
  LeReader info(base, total);
  info.Skip(4);
  info.U32(&header);
  info.U32(&flags);
  info.U32(&volume_at);
  info.U32(&local_at);
  info.U32(&network_at);
  info.U32(&suffix_at);
  if (header < 0x1C || header > total) return Fail(error, "link info header size is wrong");
  uint32_t local_unicode_at = 0, suffix_unicode_at = 0;
  if (header >= 0x24) {
    info.U32(&local_unicode_at);
    info.U32(&suffix_unicode_at);
  }
  if (flags & kLinkInfoHasLocalPath) {
    if (volume_at < header || volume_at + 4ull > total ||
        LoadLe32(base + volume_at) > total - volume_at) {
      return Fail(error, "volume id outside the link info");
    }
    bool ok = local_unicode_at ? UnicodeZ(base, total, local_unicode_at, &out->local_base_path)
                               : AnsiZ(base, total, local_at, &out->local_base_path);
    if (!ok) return Fail(error, "local base path outside the link info");
  }
  if (flags & kLinkInfoHasNetwork) {
    // CommonNetworkRelativeLink: size, flags, share name offset, device offset, provider type,
    // then the Unicode offsets when the share name offset says there are some.
    if (network_at < header || network_at + 20ull > total) {
      return Fail(error, "network link outside the link info");
    }
    const uint8_t* net = base + network_at;
    uint32_t net_size = LoadLe32(net);
    uint32_t share_at = LoadLe32(net + 8);
    if (net_size < 20 || net_size > total - network_at) {
      return Fail(error, "network link size is wrong");
    }
    bool ok = false;
    if (share_at > 0x14 && net_size >= 28) {
      ok = UnicodeZ(net, net_size, LoadLe32(net + 20), &out->network_share);
    } else {
      ok = AnsiZ(net, net_size, share_at, &out->network_share);
    }
    if (!ok) return Fail(error, "share name outside the network link");
  }
  if (flags & (kLinkInfoHasLocalPath | kLinkInfoHasNetwork)) {
    bool ok = suffix_unicode_at ? UnicodeZ(base, total, suffix_unicode_at, &out->common_path_suffix)
                                : AnsiZ(base, total, suffix_at, &out->common_path_suffix);
    if (!ok) return Fail(error, "common path suffix outside the link info");
  }
  r.Skip(total - 4);
  return true;
}

bool ReadCountedString(LeReader& r, bool unicode, std::wstring* out) {
  uint16_t count = 0;
  if (!r.U16(&count)) return false;
  size_t bytes = unicode ? 2u * count : count;
  if (bytes > r.left()) return false;
  const uint8_t* p = r.here();
  r.Skip(bytes);
  *out = unicode ? Utf16LeToWide(p, count)
                 : AnsiToWide(std::string(reinterpret_cast<const char*>(p), count));
  return true;
}

bool ParseExtraData(LeReader& r, ShellLink* out, std::string* error) {
  // A file that stops right after the string data has no terminal block; the shell reads it.
  while (r.left() >= 4) {
    uint32_t block_size = 0;
    r.U32(&block_size);
    if (block_size < 4) return true;  // the terminal block
    if (block_size < 8 || block_size - 4 > r.left()) {
      return Fail(error, "extra data block size exceeds the file");
    }
    LeReader block(r.here() - 4, block_size);
    r.Skip(block_size - 4);
    uint32_t signature = 0;
    block.Skip(4);
    block.U32(&signature);
    if (signature != kEnvBlockSignature && signature != kIconEnvBlockSignature) continue;
    if (block_size != kEnvBlockSize) return Fail(error, "environment block size is wrong");
    std::wstring ansi = AnsiField(block.here(), kEnvAnsiBytes);
    std::wstring unicode = UnicodeField(block.here() + kEnvAnsiBytes, kEnvUnicodeUnits);
    std::wstring& field =
        signature == kEnvBlockSignature ? out->env_target : out->icon_env_location;
    field = unicode.empty() ? ansi : unicode;
  }
  return true;
}

}  // namespace

std::wstring ShellLink::RawTarget() const {
  if ((link_flags & kLinkHasExpString) && !env_target.empty()) return env_target;
  if (!local_base_path.empty()) return local_base_path + common_path_suffix;
  if (!network_share.empty()) {
    return common_path_suffix.empty() ? network_share : network_share + L"\\" + common_path_suffix;
  }
  return id_list_path;
}

std::wstring ShellLink::IconFile() const {
  if ((link_flags & kLinkHasExpIcon) && !icon_env_location.empty()) return icon_env_location;
  return icon_location;
}

bool LooksLikeShellLink(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return size >= 20 && LoadLe32(p) == kHeaderSize && std::memcmp(p + 4, kLinkClsid, 16) == 0;
}

namespace {

bool ParseParts(const void* data, size_t size, ShellLink* out, std::string* error) {
  if (size > kMaxShellLinkBytes) return Fail(error, "file too large for a shortcut");
  if (size < kHeaderSize) return Fail(error, "shorter than the shortcut header");
  if (!LooksLikeShellLink(data, size)) return Fail(error, "not a shortcut header");
  LeReader r(static_cast<const uint8_t*>(data), size);
  r.Skip(20);
  r.U32(&out->link_flags);
  r.U32(&out->file_attributes);
  r.Skip(24);  // three file times
  r.U32(&out->file_size);
  r.I32(&out->icon_index);
  r.U32(&out->show_command);
  r.U16(&out->hotkey);
  r.Seek(kHeaderSize);
  const uint32_t flags = out->link_flags;

  if (flags & kLinkHasIdList) {
    uint16_t list_size = 0;
    LeReader list(nullptr, 0);
    if (!r.U16(&list_size) || !r.Sub(list_size, &list)) {
      return Fail(error, "ID list size exceeds the file");
    }
    if (!ParseIdList(list, &out->id_list_path)) return Fail(error, "ID list items are broken");
  }
  if ((flags & kLinkHasLinkInfo) && !(flags & kLinkForceNoLinkInfo)) {
    if (!ParseLinkInfo(r, out, error)) return false;
  } else if (flags & kLinkHasLinkInfo) {
    // Present but to be ignored: skip it by its size.
    uint32_t total = 0;
    if (!r.U32(&total) || total < 4 || !r.Skip(total - 4)) {
      return Fail(error, "link info size exceeds the file");
    }
  }
  const bool unicode = flags & kLinkIsUnicode;
  struct {
    uint32_t flag;
    std::wstring* field;
  } strings[] = {{kLinkHasName, &out->name},
                 {kLinkHasRelativePath, &out->relative_path},
                 {kLinkHasWorkingDir, &out->working_dir},
                 {kLinkHasArguments, &out->arguments},
                 {kLinkHasIconLocation, &out->icon_location}};
  for (const auto& s : strings) {
    if ((flags & s.flag) && !ReadCountedString(r, unicode, s.field)) {
      return Fail(error, "string data exceeds the file");
    }
  }
  return ParseExtraData(r, out, error);
}

}  // namespace

bool ParseShellLink(const void* data, size_t size, ShellLink* out, std::string* error) {
  *out = ShellLink();
  if (ParseParts(data, size, out, error)) return true;
  *out = ShellLink();  // nothing half-read reaches the caller
  return false;
}

bool ReadFileHead(const std::string& path, size_t limit, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->resize(limit + 1);
  size_t got = 0;
  bool ok = true;
  while (got < bytes->size()) {
    ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(ok ? got : 0);
  return ok;
}

bool ReadShellLinkFile(const std::string& path, ShellLink* out, std::string* error) {
  *out = ShellLink();
  std::string bytes;
  if (!ReadFileHead(path, kMaxShellLinkBytes, &bytes)) return Fail(error, "cannot read the file");
  return ParseShellLink(bytes.data(), bytes.size(), out, error);
}

}  // namespace zelt::platform
