#include "client_app/rdp_process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/process.h"

namespace zelt::app {

namespace fs = std::filesystem;

namespace {

// The program's file: a path as given, else the first match along PATH.
fs::path ResolveProgram(const std::string& program) {
  std::error_code ec;
  if (program.find('/') != std::string::npos) return fs::weakly_canonical(program, ec);
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec);
  }
  return fs::path(program);
}

}  // namespace

std::wstring RdpClientProgram() {
  return GetVantorConfig(zelt::common::kSettingsSection, L"RdpClient", L"xfreerdp");
}

bool IsRdpClientProcess(DWORD pid, const std::wstring& program) {
  if (pid == 0 || program.empty()) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  fs::path expected = ResolveProgram(ws2s(program));
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc + "/exe", ec);
  if (!ec && !expected.empty() && exe == expected) return true;
  // A script (the RDP client may be a wrapper) runs under its interpreter: its first argument
  // names it.
  std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  if (argv0.empty()) return false;
  fs::path started = fs::path(argv0);
  if (started == fs::path(ws2s(program)) || fs::weakly_canonical(started, ec) == expected)
    return true;
  std::string script;
  std::getline(cmdline, script, '\0');
  return !script.empty() && fs::weakly_canonical(fs::path(script), ec) == expected;
}

bool EndRdpClientProcess(DWORD pid) {
  if (!IsRdpClientProcess(pid, RdpClientProgram())) return false;
  return zelt::platform::KillProcessById(pid);
}

}  // namespace zelt::app
