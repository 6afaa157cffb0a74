#include "platform/service_control.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <set>
#include <thread>

#include "platform/codepage.h"
#include "platform/hive_key.h"
#include "platform/host_command.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace zelt::platform {

namespace {

// Where the recorded backend keeps what it started: one key per service, values ProcessId,
// StartTicks, StartedAt and StopAt (milliseconds of the boot clock, shared by all processes).
constexpr const wchar_t* kStateKey = L"SYSTEM\\ZeltServiceState";

std::uint64_t BootMillis() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// %NAME% replaced by the environment's value (left as it is when unset), as Windows expands.
std::wstring ExpandEnvironment(const std::wstring& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(L'%', i);
    if (open == std::wstring::npos) break;
    size_t close = text.find(L'%', open + 1);
    if (close == std::wstring::npos) break;
    out += text.substr(i, open - i);
    std::string name = WideToUtf8(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += Utf8ToWide(value);
      i = close + 1;
    } else {
      out += text.substr(open, close - open);
      i = close;
    }
  }
  out += text.substr(i);
  return out;
}

std::wstring ServiceKey(const std::wstring& name) {
  return std::wstring(kServicesKey) + L"\\" + name;
}
std::wstring StateKey(const std::wstring& name) { return std::wstring(kStateKey) + L"\\" + name; }

using Key = internal::HiveKey;
using internal::FoldCase;

class RecordedServiceControl : public ServiceControl {
 public:
  DWORD Query(const std::wstring& name, ServiceStatus* status) override {
    if (!Exists(name)) return kErrorServiceDoesNotExist;
    *status = StatusOf(name);
    return 0;
  }

  DWORD Start(const std::wstring& name) override {
    std::set<std::wstring> visiting;
    return StartWithDependencies(name, &visiting);
  }

  DWORD Stop(const std::wstring& name, ServiceStatus* status) override {
    if (!Exists(name)) return kErrorServiceDoesNotExist;
    ServiceStatus now = StatusOf(name);
    if (now.current_state == SERVICE_STOPPED) return kErrorServiceNotActive;
    if (now.current_state != SERVICE_RUNNING) return kErrorServiceCannotAcceptCtrl;
    std::vector<std::wstring> dependents;
    EnumActiveDependents(name, &dependents);
    if (!dependents.empty()) return kErrorDependentServicesRunning;
    Key state;
    if (state.Create(StateKey(name)) != ERROR_SUCCESS) return kErrorAccessDenied;
    if (!state.WriteQword(L"StopAt", BootMillis())) return kErrorAccessDenied;
    int pid = static_cast<int>(state.ReadNumber(L"ProcessId"));
    SignalProcessGroup(pid, SIGTERM);
    *status = StatusOf(name);
    return 0;
  }

  DWORD EnumActiveDependents(const std::wstring& name, std::vector<std::wstring>* out) override {
    out->clear();
    if (!Exists(name)) return kErrorServiceDoesNotExist;
    std::vector<std::wstring> all;
    std::set<std::wstring> seen{FoldCase(name)};
    CollectDependents(name, &seen, &all);
    for (const auto& dependent : all) {
      if (StatusOf(dependent).current_state != SERVICE_STOPPED) out->push_back(dependent);
    }
    return 0;
  }

 private:
  static bool Exists(const std::wstring& name) {
    if (name.empty() || name.find(L'\\') != std::wstring::npos) return false;
    Key key;
    return key.Open(ServiceKey(name), KEY_READ) == ERROR_SUCCESS;
  }

  static ServiceStatus StatusOf(const std::wstring& name) {
    ServiceStatus status;
    status.current_state = SERVICE_STOPPED;
    Key state;
    if (state.Open(StateKey(name), KEY_READ) != ERROR_SUCCESS) return status;
    int pid = static_cast<int>(state.ReadNumber(L"ProcessId"));
    std::uint64_t ticks = 0;
    if (!ProcessStartTicks(pid, &ticks) || ticks != state.ReadNumber(L"StartTicks")) return status;
    const std::uint64_t now = BootMillis();
    const std::uint64_t stop_at = state.ReadNumber(L"StopAt");
    if (stop_at != 0) {
      // A service that ignores the stop control is ended after a while, as Windows would.
      if (now - stop_at > kServiceKillMs) SignalProcessGroup(pid, SIGKILL);
      status.current_state = SERVICE_STOP_PENDING;
      status.wait_hint_ms = kServiceWaitHintMs;
    } else if (now - state.ReadNumber(L"StartedAt") < kServiceSettleMs) {
      status.current_state = SERVICE_START_PENDING;
      status.wait_hint_ms = kServiceWaitHintMs;
    } else {
      status.current_state = SERVICE_RUNNING;
    }
    return status;
  }

  // Direct and indirect dependents, those that must stop first first.
  static void CollectDependents(const std::wstring& name, std::set<std::wstring>* seen,
                                std::vector<std::wstring>* out) {
    Key services;
    if (services.Open(kServicesKey, KEY_READ) != ERROR_SUCCESS) return;
    for (const std::wstring& candidate : services.SubkeyNames()) {
      if (seen->count(FoldCase(candidate))) continue;
      Key key;
      if (key.Open(ServiceKey(candidate), KEY_READ) != ERROR_SUCCESS) continue;
      for (const auto& dependency : key.ReadMulti(L"DependOnService")) {
        if (FoldCase(dependency) != FoldCase(name)) continue;
        seen->insert(FoldCase(candidate));
        CollectDependents(candidate, seen, out);
        out->push_back(candidate);
        break;
      }
    }
  }

  DWORD StartWithDependencies(const std::wstring& name, std::set<std::wstring>* visiting) {
    if (!Exists(name)) return kErrorServiceDoesNotExist;
    if (!visiting->insert(FoldCase(name)).second) return kErrorCircularDependency;
    Key key;
    if (key.Open(ServiceKey(name), KEY_READ) != ERROR_SUCCESS) return kErrorServiceDoesNotExist;
    if (key.ReadNumber(L"Start") == 4) return kErrorServiceDisabled;
    if (StatusOf(name).current_state != SERVICE_STOPPED) return kErrorServiceAlreadyRunning;
    for (const auto& dependency : key.ReadMulti(L"DependOnService")) {
      DWORD state = Exists(dependency) ? StatusOf(dependency).current_state : 0;
      if (state == SERVICE_RUNNING) continue;
      if (state == SERVICE_STOPPED) {
        DWORD err = StartWithDependencies(dependency, visiting);
        if (err == kErrorCircularDependency) return err;
        if (err != 0) return kErrorServiceDependencyFail;
      }
      if (!WaitUntilRunning(dependency)) return kErrorServiceDependencyFail;
    }
    std::wstring command;
    bool expand = false;
    if (!key.ReadText(L"ImagePath", &command, &expand)) return kErrorFileNotFound;
    if (expand) command = ExpandEnvironment(command);
    std::vector<std::string> argv;
    for (const auto& arg : SplitCommandLine(command)) argv.push_back(WideToUtf8(arg));
    if (argv.empty()) return kErrorFileNotFound;

    // The state is written before the program starts: a hive we may not change means no start.
    Key state;
    if (state.Create(StateKey(name)) != ERROR_SUCCESS || !state.WriteQword(L"StopAt", 0))
      return kErrorAccessDenied;
    int pid = 0;
    int err = StartDetached(argv, &pid, RegistryDir() + "/" + WideToUtf8(name) + ".service.log");
    if (err != 0)
      return err == ENOENT || err == EACCES ? kErrorFileNotFound : kErrorServiceStartFailed;
    std::uint64_t ticks = 0;
    ProcessStartTicks(pid, &ticks);  // 0 when it has already ended: then it reads as stopped
    // The process id goes last: until it is written, the record names no running process.
    state.WriteQword(L"StartedAt", BootMillis());
    state.WriteQword(L"StartTicks", ticks);
    state.WriteQword(L"ProcessId", static_cast<std::uint64_t>(pid));
    return 0;
  }

  static bool WaitUntilRunning(const std::wstring& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      ServiceStatus status = StatusOf(name);
      if (status.current_state == SERVICE_RUNNING) return true;
      if (status.current_state != SERVICE_START_PENDING) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(status.wait_hint_ms));
    }
    return false;
  }
};

// ---- xrdp ----

bool SystemdRuns() { return access("/run/systemd/system", F_OK) == 0; }

std::string FirstLine(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  return text.substr(0, end);
}

// A daemon named by its pid file that still runs under its own name.
bool DaemonRuns(const char* name) {
  for (const char* dir : {"/run/xrdp/", "/var/run/xrdp/"}) {
    std::ifstream pid_file(std::string(dir) + name + ".pid");
    int pid = 0;
    if (!(pid_file >> pid) || pid <= 1) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string running;
    std::uint64_t ticks;
    if (std::getline(comm, running) && running == name && ProcessStartTicks(pid, &ticks))
      return true;
  }
  return false;
}

class XrdpServiceControl : public ServiceControl {
 public:
  DWORD Query(const std::wstring& name, ServiceStatus* status) override {
    if (!Known(name)) return kErrorServiceDoesNotExist;
    *status = ServiceStatus{};
    if (SystemdRuns()) {
      CommandResult r = RunCommand({"systemctl", "is-active", "xrdp"}, "", 20000);
      status->current_state = StateFromSystemdActive(FirstLine(r.output));
      if (status->current_state == 0) return kErrorServiceDoesNotExist;
    } else {
      status->current_state = DaemonRuns("xrdp") ? SERVICE_RUNNING : SERVICE_STOPPED;
    }
    if (status->current_state == SERVICE_START_PENDING ||
        status->current_state == SERVICE_STOP_PENDING)
      status->wait_hint_ms = 500;
    return 0;
  }

  DWORD Start(const std::wstring& name) override {
    ServiceStatus status;
    if (DWORD err = Query(name, &status)) return err;
    if (status.current_state != SERVICE_STOPPED) return kErrorServiceAlreadyRunning;
    if (SystemdRuns()) {
      // xrdp's unit requires xrdp-sesman, so systemd starts both.
      return RunCommand({"systemctl", "start", "xrdp"}, "", 90000).exit_code == 0
                 ? 0
                 : kErrorServiceStartFailed;
    }
    if (!DaemonRuns("xrdp-sesman") && RunCommand({"xrdp-sesman"}, "", 30000).exit_code != 0)
      return kErrorServiceDependencyFail;
    return RunCommand({"xrdp"}, "", 30000).exit_code == 0 ? 0 : kErrorServiceStartFailed;
  }

  DWORD Stop(const std::wstring& name, ServiceStatus* status) override {
    if (DWORD err = Query(name, status)) return err;
    if (status->current_state == SERVICE_STOPPED) return kErrorServiceNotActive;
    // Only the listener stops; the session manager keeps the users' sessions.
    const bool sent =
        SystemdRuns()
            ? RunCommand({"systemctl", "stop", "--no-block", "xrdp"}, "", 30000).exit_code == 0
            : RunCommand({"xrdp", "--kill"}, "", 30000).exit_code == 0;
    if (!sent) return kErrorServiceCannotAcceptCtrl;
    Query(name, status);
    return 0;
  }

  DWORD EnumActiveDependents(const std::wstring& name, std::vector<std::wstring>* out) override {
    out->clear();
    return Known(name) ? 0 : kErrorServiceDoesNotExist;
  }

 private:
  static bool Known(const std::wstring& name) {
    return FoldCase(name) == L"termservice" && !FindProgram("xrdp").empty();
  }
};

}  // namespace

DWORD StateFromSystemdActive(const std::string& answer) {
  if (answer == "active" || answer == "reloading") return SERVICE_RUNNING;
  if (answer == "activating") return SERVICE_START_PENDING;
  if (answer == "deactivating") return SERVICE_STOP_PENDING;
  if (answer == "inactive" || answer == "failed") return SERVICE_STOPPED;
  return 0;
}

std::unique_ptr<ServiceControl> MakeRecordedServiceControl() {
  return std::make_unique<RecordedServiceControl>();
}

std::unique_ptr<ServiceControl> MakeXrdpServiceControl() {
  return std::make_unique<XrdpServiceControl>();
}

}  // namespace zelt::platform
