// The service manager (the stand-in for the Windows one), with two backends:
// - recorded: services are described in the hive as Windows keeps them, under
//   HKLM "SYSTEM\CurrentControlSet\Services\NAME" ("ImagePath": the command line, REG_SZ or
//   REG_EXPAND_SZ; "DependOnService": REG_MULTI_SZ; "Start": 4 disables). A started service runs
//   detached in a session of its own; its process id and start time are kept in the hive, so
//   every process sees the same state, and a service that ended is seen as stopped.
// - xrdp: "TermService" is the host's xrdp (with xrdp-sesman), through systemctl where systemd
//   runs, else by running and killing the daemons directly.
// Results are Windows error codes (0 success). Objects hold no state of their own; any thread
// may call them. Controlling one service from two places at once is not guarded against.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace zelt::platform {

// Service states as Windows numbers them.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;

inline constexpr DWORD kErrorAccessDenied = 5;
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorDependentServicesRunning = 1051;
inline constexpr DWORD kErrorServiceRequestTimeout = 1053;
inline constexpr DWORD kErrorServiceAlreadyRunning = 1056;
inline constexpr DWORD kErrorServiceDisabled = 1058;
inline constexpr DWORD kErrorCircularDependency = 1059;
inline constexpr DWORD kErrorServiceDoesNotExist = 1060;
inline constexpr DWORD kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr DWORD kErrorServiceNotActive = 1062;
inline constexpr DWORD kErrorServiceDependencyFail = 1068;
inline constexpr DWORD kErrorServiceStartFailed = 1064;  // ERROR_EXCEPTION_IN_SERVICE

// The hive key that describes the services.
inline constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";

struct ServiceStatus {
  DWORD current_state = 0;
  DWORD wait_hint_ms = 0;  // how long to wait before asking again while a change is pending
  DWORD exit_code = 0;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // kErrorServiceDoesNotExist for an unknown service.
  virtual DWORD Query(const std::wstring& name, ServiceStatus* status) = 0;
  // Starts the service (and the services it depends on). kErrorServiceAlreadyRunning when it
  // runs or is starting; kErrorFileNotFound when its program cannot be started.
  virtual DWORD Start(const std::wstring& name) = 0;
  // Sends the stop control; *status is the state right after. kErrorServiceNotActive when it is
  // stopped, kErrorDependentServicesRunning while a dependent runs.
  virtual DWORD Stop(const std::wstring& name, ServiceStatus* status) = 0;
  // The services that depend on this one, directly or not, that are not stopped; those that
  // must stop first come first.
  virtual DWORD EnumActiveDependents(const std::wstring& name, std::vector<std::wstring>* out) = 0;
};

std::unique_ptr<ServiceControl> MakeRecordedServiceControl();
std::unique_ptr<ServiceControl> MakeXrdpServiceControl();

// The recorded backend's timing: a started service counts as start-pending for `settle_ms`
// (then as running while its process lives); a stopped one that has not ended after `kill_ms`
// is killed. Wait hints are reported in pending states.
inline constexpr DWORD kServiceSettleMs = 500;
inline constexpr DWORD kServiceKillMs = 10000;
inline constexpr DWORD kServiceWaitHintMs = 100;

// The state systemctl's "is-active" answer names ("active", "activating", ...); 0 when unknown.
DWORD StateFromSystemdActive(const std::string& answer);

}  // namespace zelt::platform
