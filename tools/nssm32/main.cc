// nssm32.exe: the service wrapper that the settings windows start to run a program as a service.
// It understands the command lines the windows give and carries them out as a systemd user unit
// (~/.config/systemd/user/NAME.service) through `systemctl --user`:
//
//   nssm32.exe install NAME PROGRAM [ARG...]       write the unit (and reload systemd)
//   nssm32.exe set NAME Start SERVICE_AUTO_START   enable it at login (SERVICE_DEMAND_START
//                                                  disables it again)
//   nssm32.exe start NAME | stop NAME              start or stop it
//   nssm32.exe remove NAME confirm                 stop, disable and delete it
//
// Where no systemd user manager runs, "install" still writes the unit and says so; the other
// commands say so and fail. NAME is letters, digits, '_' and '-' only. systemctl is started with
// an argument vector, never through a shell; $ZELT_SYSTEMCTL names another systemctl (tests).
// Exit code 0 on success, 1 on failure, 2 on a command line it does not understand.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/nssm32/service_unit.h"

namespace {

namespace fs = std::filesystem;
using zelt::nssm::IsValidServiceName;

constexpr int kSystemctlLimitMs = 60000;

int Usage(std::FILE* out = stderr) {
  std::fprintf(out,
               "usage: nssm32.exe install NAME PROGRAM [ARG...]\n"
               "       nssm32.exe set NAME Start SERVICE_AUTO_START|SERVICE_DEMAND_START\n"
               "       nssm32.exe start NAME | stop NAME | remove NAME confirm\n");
  return 2;
}

std::string Systemctl() {
  const char* custom = std::getenv("ZELT_SYSTEMCTL");
  return custom && *custom ? custom : "systemctl";
}

// Runs systemctl --user with the arguments; its exit code, or -1 when it could not run.
int RunSystemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Systemctl(), "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  int pid = zelt::platform::StartProcess(argv);
  if (pid <= 0) return -1;
  int code = zelt::platform::WaitProcess(pid, kSystemctlLimitMs);
  if (code == -1) {
    zelt::platform::KillProcessById(static_cast<std::uint32_t>(pid));
    zelt::platform::WaitProcess(pid, 1000);
  }
  return code;
}

bool SystemdRuns() { return RunSystemctl({"--quiet", "show-environment"}) == 0; }

std::string UnitPath(const std::string& name) {
  std::string folder = zelt::nssm::UnitFolder();
  return folder.empty() ? std::string() : folder + "/" + name + ".service";
}

int NoSystemd(const std::string& what) {
  std::fprintf(stderr, "nssm32.exe: no systemd user manager runs here; cannot %s\n", what.c_str());
  return 1;
}

int Install(const std::string& name, const std::string& program,
            const std::vector<std::string>& args) {
  std::string path = UnitPath(name);
  if (path.empty()) {
    std::fprintf(stderr, "nssm32.exe: no home folder for the unit\n");
    return 1;
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  {
    std::ofstream out(path, std::ios::trunc);
    out << zelt::nssm::UnitText(name, program, args);
    if (!out.flush()) {
      std::fprintf(stderr, "nssm32.exe: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  if (!SystemdRuns()) {
    std::printf("nssm32.exe: wrote %s; no systemd user manager runs here, so it is not loaded\n",
                path.c_str());
    return 0;
  }
  std::printf("nssm32.exe: installed %s\n", path.c_str());
  return RunSystemctl({"daemon-reload"}) == 0 ? 0 : 1;
}

int Remove(const std::string& name) {
  std::string path = UnitPath(name);
  bool runs = SystemdRuns();
  if (runs) {
    RunSystemctl({"stop", name + ".service"});
    RunSystemctl({"disable", name + ".service"});
  }
  std::error_code ec;
  bool removed = !path.empty() && fs::remove(path, ec);
  if (runs) RunSystemctl({"daemon-reload"});
  if (!removed) {
    std::fprintf(stderr, "nssm32.exe: no service %s\n", name.c_str());
    return 1;
  }
  std::printf("nssm32.exe: removed %s\n", path.c_str());
  return 0;
}

// start, stop, enable, disable of an installed unit.
int Control(const std::string& name, const std::string& verb) {
  std::string path = UnitPath(name);
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) {
    std::fprintf(stderr, "nssm32.exe: no service %s\n", name.c_str());
    return 1;
  }
  if (!SystemdRuns()) return NoSystemd(verb + " " + name);
  return RunSystemctl({verb, name + ".service"}) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "--version") return std::printf("nssm32.exe %s\n", ZELT_VERSION), 0;
  if (a.size() == 1 && a[0] == "--help") {
    std::printf(
        "nssm32.exe runs a program as a systemd user service (units in\n"
        "~/.config/systemd/user/); it takes the service wrapper's commands:\n");
    Usage(stdout);
    return 0;
  }
  if (a.size() < 2) return Usage();
  const std::string& command = a[0];
  const std::string& name = a[1];
  if (!IsValidServiceName(name)) {
    std::fprintf(stderr, "nssm32.exe: a service name is letters, digits, '_' and '-' only\n");
    return 2;
  }
  if (command == "install" && a.size() >= 3)
    return Install(name, a[2], std::vector<std::string>(a.begin() + 3, a.end()));
  if (command == "set" && a.size() == 4 && a[2] == "Start") {
    if (a[3] == "SERVICE_AUTO_START") return Control(name, "enable");
    if (a[3] == "SERVICE_DEMAND_START") return Control(name, "disable");
    return Usage();
  }
  if ((command == "start" || command == "stop") && a.size() == 2) return Control(name, command);
  if (command == "remove" && a.size() == 3 && a[2] == "confirm") return Remove(name);
  return Usage();
}
