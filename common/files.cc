#include "common/files.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "common/text.h"
#include "platform/codepage.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace {

std::string Narrow(const std::wstring& path) { return zelt::platform::WideToUtf8(path); }

bool Exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// mkdir of one folder; EEXIST is reported as such so the unique walk can retry.
bool MakeOne(const std::string& p, bool* existed) {
  std::error_code ec;
  if (fs::create_directory(p, ec)) return true;
  if (existed) *existed = !ec || ec == std::errc::file_exists;
  return false;
}

// Creates every missing folder on the prefixes of `p` (and `p` itself).
bool MakePrefixes(const std::string& p) {
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    std::string prefix = p.substr(0, i);
    if (Exists(prefix)) continue;
    if (!MakeOne(prefix, nullptr)) return false;
  }
  return true;
}

std::wstring SubPath(const std::wstring& path, wchar_t sep, bool last, bool keep, bool after) {
  auto pos = last ? path.rfind(sep) : path.find(sep);
  if (pos == std::wstring::npos) return L"";
  if (after) return path.substr(pos + 1);
  return path.substr(0, keep ? pos + 1 : pos);
}

bool IsRealFolder(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

std::uint64_t FolderSize(const fs::path& dir, std::uint64_t* files, std::uint64_t* folders) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (IsRealFolder(p)) {
      if (folders) ++*folders;
      total += FolderSize(p, files, folders);
      continue;
    }
    if (files) ++*files;
    std::ifstream in(p, std::ios::binary);
    std::error_code size_ec;
    auto n = in ? fs::file_size(p, size_ec) : 0;
    if (!size_ec) total += n;
  }
  return total;
}

int RemoveTree(const fs::path& dir) {
  std::error_code ec;
  // A folder without write or search rights cannot be emptied: give them back first.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  for (const auto& p : entries) {
    if (IsRealFolder(p)) {
      RemoveTree(p);
    } else {
      if (!fs::is_symlink(fs::symlink_status(p, ec)))
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
      fs::remove(p, ec);
    }
  }
  return fs::remove(dir, ec) ? 1 : 0;
}

std::int64_t PickTime(const zelt::platform::FileTimes& t, int kind) {
  if (kind == 1) return t.created;
  if (kind == 2) return t.written;
  return t.accessed;
}

}  // namespace

int FileExists(std::wstring path) { return Exists(Narrow(path)) ? 1 : 0; }

int FolderExists(std::wstring path) {
  std::error_code ec;
  return fs::is_directory(Narrow(path), ec) ? 1 : 0;
}

int CreateDeepDirectory(const wchar_t* path, void*, std::int64_t, std::int64_t, bool unique) {
  if (!path || !*path) return 0;
  std::string p = Narrow(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!unique) {
    if (Exists(p)) return 1;
    return MakePrefixes(p) ? 1 : 0;
  }
  auto slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakePrefixes(p.substr(0, slash))) return 0;
  bool existed = false;
  if (MakeOne(p, &existed)) return 1;
  for (int i = 1; existed && i < 100000; ++i) {
    if (MakeOne(p + " (" + std::to_string(i) + ")", &existed)) return 1;
  }
  return 0;
}

int CreateMultipleDirectory(const std::wstring& path) {
  std::string p = Narrow(path);
  if (p.empty() || p.back() != '/') p.push_back('/');
  int result = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    result = MakeOne(p.substr(0, i), nullptr) ? 1 : 0;
  }
  return result;
}

std::wstring GetParentPath(const std::wstring& path, bool backslash, bool keep_separator) {
  return SubPath(path, backslash ? L'\\' : L'/', true, keep_separator, false);
}

std::wstring GetTopParentPath(const std::wstring& path, bool backslash) {
  auto pos = path.find(backslash ? L'\\' : L'/');
  return pos == std::wstring::npos ? path : path.substr(0, pos + 1);
}

std::wstring GetFileName(const std::wstring& path, bool backslash) {
  return SubPath(path, backslash ? L'\\' : L'/', true, false, true);
}

std::wstring GetRemoteFileName(const std::wstring& path) {
  return SubPath(path, L'/', true, false, true);
}

std::wstring GetFileSuffix(const std::wstring& path) {
  return SubPath(path, L'.', true, false, true);
}

std::int64_t GetFileSize(const std::wstring& path) {
  std::string p = Narrow(path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) return 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) return 0;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

std::uint64_t GetFolderSize(const wchar_t* path, std::uint64_t* file_count,
                            std::uint64_t* folder_count) {
  if (!path) return 0;
  return FolderSize(Narrow(path), file_count, folder_count);
}

std::int64_t GetFolderTime(const std::wstring& path, int kind) {
  zelt::platform::FileTimes t;
  if (kind < 1 || kind > 3 || !zelt::platform::GetFileTimes(Narrow(path), &t) || !t.is_folder)
    return 0;
  return PickTime(t, kind);
}

// Linux has no sharing violations, so the ".brooknest" in-use case never arises here.
std::int64_t GetFileTime(const std::wstring& path, int kind) {
  std::string p = Narrow(path);
  zelt::platform::FileTimes t;
  if (!zelt::platform::GetFileTimes(p, &t) || t.is_folder) return 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) return 0;
  return PickTime(t, kind);
}

int DeleteFolder(const std::wstring& path) {
  std::string p = Narrow(path);
  if (p.empty() || !IsRealFolder(p)) return 0;
  return RemoveTree(p);
}

bool ReplaceFileContents(const std::wstring& path, const std::wstring& tmp_path,
                         const std::string& search, const std::string& replacement) {
  std::string src = Narrow(path), tmp = Narrow(tmp_path);
  std::error_code ec;
  bool same = Exists(tmp) && fs::equivalent(src, tmp, ec);
  std::ifstream in;
  std::ofstream out;
  if (!same && !fs::is_directory(src, ec)) in.open(src, std::ios::binary);
  if (in.is_open()) out.open(tmp, std::ios::binary | std::ios::trunc);
  if (!in.is_open() || !out.is_open()) {
    std::cerr << ws2s(L"无法打开文件") << std::endl;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Text-mode reading turns CR LF into a line end; writing turns it back into CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    replace(line, search.c_str(), replacement.c_str());
    out << line << "\r\n";
  }
  bool read_ok = in.eof() && !in.bad();
  out.flush();
  bool write_ok = out.good();
  out.close();
  in.close();
  // The file is only replaced by a complete copy, and atomically.
  if (!read_ok || !write_ok || !zelt::platform::SyncFileToDisk(tmp)) {
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, src, ec);
  return !ec;
}

// The closest Linux fact: a DllGetVersion export, else the version in the library's file name.
DWORD GetDllVersion(const std::wstring& path) {
  return zelt::platform::LibraryVersion(Narrow(path));
}

// Lists the mounted volumes (the drive strings of Windows) and drops them.
void GetDrives() { (void)zelt::platform::MountPoints(); }

// The label of the volume mounted at `root` (from /dev/disk/by-label).
std::wstring GetCustomDriverName(const std::wstring& root) {
  return zelt::platform::Utf8ToWide(zelt::platform::VolumeLabel(Narrow(root)));
}

// From the volume's /sys/block entry: "removable" or a USB bus give 1; NFS/CIFS-like give 2.
int GetDiskType(const std::wstring& drive) { return zelt::platform::DiskKind(Narrow(drive)); }

// Expands with the environment of the first process of a logged-in user (utmp), where Windows
// takes the user owning the first explorer.exe.
int ExpandSysEnvsByName(const std::wstring& text, std::wstring& out) {
  std::map<std::string, std::string> env;
  if (!zelt::platform::LoggedInUserEnvironment(&env)) return 0;
  std::wstring expanded =
      zelt::platform::Utf8ToWide(zelt::platform::ExpandPercentVariables(Narrow(text), env));
  if (expanded.size() > 259) return 0;
  out = expanded;
  return 1;
}
