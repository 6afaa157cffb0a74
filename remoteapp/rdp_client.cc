#include "remoteapp/rdp_client.h"

#include <algorithm>

#include "common/files.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/proc_table.h"
#include "platform/process.h"
#include "remoteapp/process_helpers.h"

namespace zelt::remoteapp {

std::string RdpClientProgram() {
  std::wstring program =
      GetVantorConfig(common::kSettingsSection, kRdpClientKey, kDefaultRdpClient);
  return ws2s(program.empty() ? std::wstring(kDefaultRdpClient) : program);
}

std::string RdpClientExeName() {
  std::string program = RdpClientProgram();
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::string KnownHostName(const std::string& server) {
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned char c : server) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      name += static_cast<char>(c);
    } else {
      name += '_';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  return name;
}

std::vector<std::string> RdpClientCommandLine(const std::string& rdp_path,
                                              const std::string& server) {
  std::string cert = "/cert:tofu";
  if (!server.empty()) cert += ",name:" + KnownHostName(server);
  return {RdpClientProgram(), rdp_path, "/from-stdin:force", cert,
          std::string("/wm-class:") + kRdpWindowClass};
}

bool IsRemoteAppWindow(const zelt::platform::TopLevelWindow& window) {
  return window.title == "RemoteApp" || window.title == "RdpRailWindow" ||
         window.res_class.rfind("RAIL:", 0) == 0 || window.res_class == kRdpWindowClass ||
         window.res_name == "RAIL";
}

bool RemoteAppWindows::OwnedBy(std::uint32_t pid) const {
  return pid != 0 && std::find(owners.begin(), owners.end(), pid) != owners.end();
}

RemoteAppWindows FindRemoteAppWindows() {
  RemoteAppWindows found;
  for (const auto& window : zelt::platform::ListTopLevelWindows()) {
    if (IsRemoteAppWindow(window)) found.owners.push_back(window.pid);
  }
  return found;
}

}  // namespace zelt::remoteapp

namespace {

std::vector<zelt::platform::ProcessFacts> AllProcesses() {
  std::vector<zelt::platform::ProcessFacts> all;
  zelt::platform::ListProcesses(&all);
  return all;
}

}  // namespace

std::vector<DWORD> GetAllMstscProcessIds() {
  const std::string name = zelt::remoteapp::RdpClientExeName();
  std::vector<DWORD> ids;
  for (const auto& p : AllProcesses()) {
    if (zelt::platform::SameExeName(p.exe_name, name)) ids.push_back(p.pid);
  }
  return ids;
}

bool IsWindowAlive(const std::wstring& title) {
  const std::string wanted = unicode2utf8(title);
  for (const auto& window : zelt::platform::ListTopLevelWindows()) {
    if (window.title == wanted) return true;
  }
  return false;
}

std::wstring GetWindowTitleByProcessId(DWORD pid) {
  for (const auto& window : zelt::platform::ListTopLevelWindows()) {
    if (pid != 0 && window.pid == pid) return utf82unicode(window.title);
  }
  return L"";
}

DWORD GetParentProcessId(DWORD pid) {
  zelt::platform::ProcessFacts facts;
  return zelt::platform::ReadProcessFacts(pid, &facts) ? facts.parent_pid : 0;
}

DWORD FindMstscChildProcess(DWORD pid) {
  const std::string name = zelt::remoteapp::RdpClientExeName();
  for (const auto& p : AllProcesses()) {
    if (p.parent_pid == pid && zelt::platform::SameExeName(p.exe_name, name)) return p.pid;
  }
  return 0;
}

int testRDPSoft() {
  const std::string path = zelt::platform::AppDataDir() + "/ZELT-RDS/test.rdp";
  int pid =
      zelt::platform::StartProcessWithInput(zelt::remoteapp::RdpClientCommandLine(path), "\n");
  if (pid > 0) zelt::platform::WaitProcess(pid);
  return 0;
}
