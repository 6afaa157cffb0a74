#include "platform/system_info.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace zelt::platform {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

struct MountEntry {
  std::string device, point, type;
};

// /proc/self/mounts escapes blanks as octal "\040".
std::string Unoctal(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<MountEntry> ParseMounts(std::istream& in) {
  std::vector<MountEntry> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    MountEntry e;
    if (f >> e.device >> e.point >> e.type) {
      e.device = Unoctal(e.device);
      e.point = Unoctal(e.point);
      out.push_back(e);
    }
  }
  return out;
}

std::vector<MountEntry> Mounts() {
  std::ifstream in("/proc/self/mounts");
  return ParseMounts(in);
}

bool IsNetworkType(const std::string& type) {
  static const std::set<std::string> kinds = {"nfs",   "nfs4", "cifs",       "smb3",
                                              "smbfs", "9p",   "fuse.sshfs", "ncpfs",
                                              "afs",   "ceph", "glusterfs"};
  return kinds.count(type) > 0;
}

// The mount holding `path`: the longest mount point that is a prefix of it; the last such entry
// wins because later mounts hide earlier ones.
const MountEntry* MountOf(const std::vector<MountEntry>& mounts, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const auto& m : mounts) {
    bool prefix =
        m.point == "/" || (path.compare(0, m.point.size(), m.point) == 0 &&
                           (path.size() == m.point.size() || path[m.point.size()] == '/'));
    if (prefix && (!best || m.point.size() >= best->point.size())) best = &m;
  }
  return best;
}

std::string LabelUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string MachineGuid() {
  std::vector<std::string> files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  if (const char* own = std::getenv("ZELT_MACHINE_ID_FILE")) files = {own};
  for (const std::string& file : files) {
    std::string id = ReadSmallFile(file);
    std::string hex;
    for (char c : id)
      if (std::isxdigit(static_cast<unsigned char>(c)))
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (hex.size() != 32) continue;
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
  }
  return "";
}

bool ToLocalTime(std::int64_t t, LocalTimeFields* out) {
  time_t tt = static_cast<time_t>(t);
  tm local{};
  if (!localtime_r(&tt, &local)) return false;
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  return true;
}

bool GetFileTimes(const std::string& path, FileTimes* out) {
  struct statx stx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;
  out->created = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
  out->written = stx.stx_mtime.tv_sec;
  out->accessed = stx.stx_atime.tv_sec;
  out->is_folder = S_ISDIR(stx.stx_mode);
  return true;
}

std::vector<std::string> MountPoints() {
  std::vector<std::string> out;
  for (const auto& m : Mounts())
    if (m.device.rfind("/dev/", 0) == 0 || IsNetworkType(m.type)) out.push_back(m.point);
  return out;
}

std::string VolumeLabel(const std::string& mount_point) {
  auto mounts = Mounts();
  std::string want = RealPath(mount_point);
  if (want.empty()) return "";
  std::string device;
  for (const auto& m : mounts)
    if (m.point == want) device = m.device;
  if (device.rfind("/dev/", 0) != 0) return "";
  std::string dev_real = RealPath(device);
  DIR* d = opendir("/dev/disk/by-label");
  if (!d) return "";
  std::string label;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (RealPath(std::string("/dev/disk/by-label/") + e->d_name) == dev_real) {
      label = LabelUnescape(e->d_name);
      break;
    }
  }
  closedir(d);
  return label;
}

int DiskKind(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::ostringstream text;
  text << mounts.rdbuf();
  return DiskKindIn(path, text.str(), "/sys");
}

int DiskKindIn(const std::string& path, const std::string& mounts_text,
               const std::string& sys_root) {
  std::string real = RealPath(path);
  if (real.empty()) return 3;
  std::istringstream in(mounts_text);
  auto mounts = ParseMounts(in);
  const MountEntry* m = MountOf(mounts, real);
  if (!m) return 3;
  if (IsNetworkType(m->type)) return 2;
  if (m->device.rfind("/dev/", 0) != 0) return 3;
  // /dev/disk/by-uuid/... and the like lead to the kernel's name of the block device.
  std::string dev = RealPath(m->device);
  if (dev.empty()) dev = m->device;
  std::string sys = RealPath(sys_root + "/class/block/" + dev.substr(dev.rfind('/') + 1));
  if (sys.empty()) return 3;
  struct stat st {};
  if (stat((sys + "/partition").c_str(), &st) == 0) sys = sys.substr(0, sys.rfind('/'));
  if (ReadSmallFile(sys + "/removable").rfind('1', 0) == 0) return 1;
  // A USB disk that reports itself fixed still sits below a USB host controller.
  if (sys.find("/usb") != std::string::npos) return 1;
  return 0;
}

std::uint32_t LibraryVersion(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return 0;
  std::uint32_t version = 0;
  struct VersionInfo {
    std::uint32_t size, major, minor, build, platform;
  };
  using GetVersion = long (*)(VersionInfo*);
  if (auto fn = reinterpret_cast<GetVersion>(dlsym(lib, "DllGetVersion"))) {
    VersionInfo info{20, 0, 0, 0, 0};
    if (fn(&info) == 0) version = (info.major << 16) | (info.minor & 0xFFFF);
  } else {
    std::string real = RealPath(path);
    auto so = real.rfind(".so.");
    if (so != std::string::npos) {
      unsigned major = 0, minor = 0;
      std::sscanf(real.c_str() + so + 4, "%u.%u", &major, &minor);
      version = (major << 16) | (minor & 0xFFFF);
    }
  }
  dlclose(lib);
  return version;
}

std::string SystemDirectory() { return "/usr/bin"; }

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool SyncFileToDisk(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool LoggedInUserEnvironment(std::map<std::string, std::string>* env) {
  std::set<uid_t> users;
  setutxent();
  while (utmpx* u = getutxent()) {
    if (u->ut_type != USER_PROCESS) continue;
    std::string name(u->ut_user, strnlen(u->ut_user, sizeof u->ut_user));
    if (passwd* pw = getpwnam(name.c_str())) users.insert(pw->pw_uid);
  }
  endutxent();
  if (users.empty()) return false;
  std::vector<long> pids;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (end && *end == 0 && pid > 0) pids.push_back(pid);
    }
    closedir(d);
  }
  std::sort(pids.begin(), pids.end());
  for (long pid : pids) {
    std::string dir = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !users.count(st.st_uid)) continue;
    std::string data = ReadSmallFile(dir + "/environ");
    if (data.empty()) continue;
    env->clear();
    size_t start = 0;
    while (start < data.size()) {
      size_t end = data.find('\0', start);
      if (end == std::string::npos) end = data.size();
      std::string item = data.substr(start, end - start);
      auto eq = item.find('=');
      if (eq != std::string::npos && eq > 0) env->emplace(item.substr(0, eq), item.substr(eq + 1));
      start = end + 1;
    }
    return true;
  }
  return false;
}

std::string ExpandPercentVariables(const std::string& text,
                                   const std::map<std::string, std::string>& env) {
  auto lookup = [&](const std::string& name, std::string* value) {
    if (auto it = env.find(name); it != env.end()) {
      *value = it->second;
      return true;
    }
    for (const auto& [k, v] : env) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        *value = v;
        return true;
      }
    }
    return false;
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    std::string value;
    if (close > open + 1 && lookup(text.substr(open + 1, close - open - 1), &value)) {
      out += value;
      i = close + 1;
    } else {
      // Not a known name: keep the first "%" and let the second one start the next name.
      out += '%';
      i = open + 1;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace zelt::platform
