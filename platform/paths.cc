#include "platform/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/system_info.h"

namespace zelt::platform {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/tmp";
}

}  // namespace

std::string AppDataDir() {
  if (const char* v = std::getenv("ZELT_APPDATA"); v && *v) return StripTrailingSlash(v);
  return StripTrailingSlash(EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config"));
}

std::string TempDir() {
  std::string dir = EnvOr("ZELT_TMP", EnvOr("TMPDIR", "/tmp/"));
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

std::string ProgramDir() {
  if (const char* v = std::getenv("ZELT_PROGRAM_DIR"); v && *v) return StripTrailingSlash(v);
  const std::string exe = ExecutablePath();
  if (exe.empty()) return ".";
  auto slash = exe.rfind('/');
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string WritableProgramFile(const std::string& name) {
  const std::string program = ProgramDir();
  if (access(program.c_str(), W_OK) == 0) return program + "/" + name;
  const std::string dir = AppDataDir() + "/ZELT-RDS";
  const std::string path = dir + "/" + name;
  if (access(path.c_str(), F_OK) == 0) return path;
  mkdir(dir.c_str(), 0700);
  std::ifstream shipped(program + "/" + name, std::ios::binary);
  if (!shipped) return path;
  // Written under a temporary name and renamed, so two first starts never see half a file.
  const std::string tmp = path + ".seed" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return path;
  std::string data((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = close(fd) == 0 && ok;
  if (!ok || link(tmp.c_str(), path.c_str()) != 0) {
    // Another start may have seeded it first; theirs is as good as ours.
  }
  unlink(tmp.c_str());
  return path;
}

std::string RegistryDir() {
  if (const char* v = std::getenv("ZELT_REGISTRY"); v && *v) return StripTrailingSlash(v);
  return AppDataDir() + "/ZELT-RDS/registry";
}

}  // namespace zelt::platform
