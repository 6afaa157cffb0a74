// The server's background operations on the host: moving or restoring the Remote Desktop port,
// starting or stopping the service, and creating accounts from a batch file. Each follows the
// hand-off of session/worker_handoff.h and reports with its window message.
#include <ctime>
#include <fstream>

#include "common/library_constants.h"
#include "common/log.h"
#include "common/rdp_password.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/codepage.h"
#include "platform/local_accounts.h"
#include "platform/window_message.h"
#include "server/host_settings.h"
#include "server/local_users.h"
#include "session/user.h"

namespace {

struct PortArgs {
  HWND hwnd;
  int port;
  User* self;
};

struct WindowArgs {
  HWND hwnd;
  User* self;
};

struct ServiceArgs {
  HWND hwnd;
  bool enable;
  User* self;
};

struct PathArgs {
  HWND hwnd;
  std::wstring path;
  User* self;
};

// A batch line is read into a buffer of this size: a longer line ends the reading.
constexpr size_t kBatchLineBuffer = 1024;

void Log(const std::string& text) { CreateSoftwareLog(std::to_string(std::time(nullptr)) + text); }

void SkipLine(int number, const std::string& why) {
  Log(": batch line " + std::to_string(number) + " skipped: " + why + "\n");
}

}  // namespace

void User::ModifyRDPPort(HWND hwnd, int port) {
  PortArgs args{hwnd, port, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::ModifyRDPPortProc,
                           &args);
}

void User::ModifyRDPPortProc(void* arg) {
  PortArgs args = zelt::common::TakeArgs<PortArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  bool ok = ModifyRemotePort(args.port);
  SendMessageW(args.hwnd, WM_MODIFY_RDP_PORT_RESULT, ok ? 1 : 0, 0);
}

void User::RestoreRDPPort(HWND hwnd) {
  WindowArgs args{hwnd, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::RestoreRDPPortProc,
                           &args);
}

void User::RestoreRDPPortProc(void* arg) {
  WindowArgs args = zelt::common::TakeArgs<WindowArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  bool ok = ModifyRemotePort(3389);
  SendMessageW(args.hwnd, WM_RESTORE_RDP_PORT_RESULT, ok ? 1 : 0, 0);
}

void User::ControlService(HWND hwnd, bool enable) {
  ServiceArgs args{hwnd, enable, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::ControlServiceProc,
                           &args);
}

void User::ControlServiceProc(void* arg) {
  ServiceArgs args = zelt::common::TakeArgs<ServiceArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  bool ok = ControlRDPBySystemSettings(args.enable);
  SendMessageW(args.hwnd, WM_CONTROL_SERVICE_RESULT, ok ? 1 : 0, args.enable ? 1 : 0);
}

void User::CreateLocalUsers(HWND hwnd, const std::wstring& path) {
  PathArgs args{hwnd, path, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::CreateLocalUsersProc,
                           &args);
}

void User::CreateLocalUsersProc(void* arg) {
  PathArgs args = zelt::common::TakeArgs<PathArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  int result = args.self->api_createLocalUsers(args.hwnd, args.path);
  SendMessageW(args.hwnd, WM_CREATE_LOCAL_USERS_RESULT, static_cast<WPARAM>(result), 0);
}

int User::api_createLocalUsers(HWND /*hwnd*/, const std::wstring& path) {
  std::ifstream in(zelt::platform::WideToUtf8(path), std::ios::binary);
  if (!in) {
    Log(": batch file cannot be opened\n");
    return -1;
  }
  bool any = false;
  int number = 0;
  std::string line;
  char c;
  while (true) {
    // One line without its line feed, collected up to the buffer's size.
    line.clear();
    bool line_feed = false;
    while (line.size() < kBatchLineBuffer && in.get(c)) {
      if (c == '\n') {
        line_feed = true;
        break;
      }
      line += c;
    }
    if (!line_feed && line.empty()) break;
    ++number;
    if (line.size() + (line_feed ? 1 : 0) >= kBatchLineBuffer) {
      Log(": batch line " + std::to_string(number) + " does not fit " +
          std::to_string(kBatchLineBuffer) + " bytes; reading stops\n");
      break;
    }
    if (line.empty()) continue;
    // The name is used as it is read: a carriage return before the line feed stays part of it
    // (and makes the name invalid).
    if (line.find('\0') != std::string::npos) {
      SkipLine(number, "NUL byte in the name");
      continue;
    }
    const std::wstring name = utf82unicode(line);
    if (unicode2utf8(name) != line) {
      SkipLine(number, "not UTF-8");
      continue;
    }
    if (name.empty()) continue;
    if (!zelt::platform::IsValidAccountName(name)) {
      SkipLine(number, "not a valid account name: " + zelt::server::LogSafeName(name));
      continue;
    }
    std::wstring password;
    if (!zelt::common::DeriveRdpPassword(GetGroup(), name, &password)) {
      SkipLine(number, "no password for " + zelt::server::LogSafeName(name));
      continue;
    }
    bool existed = false;
    if (!AddUser(nullptr, name, password, existed)) continue;
    AddUserToRemoteGroup(name);
    CreateUser(name);
    any = true;
  }
  return any ? 0 : -1;
}
