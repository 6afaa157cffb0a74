#include "platform/paths.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

std::string RegistryDir() {
  if (const char* v = std::getenv("ZELT_REGISTRY"); v && *v) return StripTrailingSlash(v);
  return AppDataDir() + "/ZELT-RDS/registry";
}

}  // namespace zelt::platform
