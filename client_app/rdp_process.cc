#include "client_app/rdp_process.h"

#include <algorithm>
#include <vector>

#include "platform/process.h"
#include "remoteapp/process_helpers.h"

namespace zelt::app {

bool EndRdpClientProcess(DWORD pid) {
  if (pid == 0) return false;
  std::vector<DWORD> clients = GetAllMstscProcessIds();
  if (std::find(clients.begin(), clients.end(), pid) == clients.end()) return false;
  return zelt::platform::KillProcessById(pid);
}

}  // namespace zelt::app
