// A second process that controls the Remote Desktop service through the server library:
// "status" prints GetRDPStatus(), "start" and "stop" print what ControlRDPBySystemSettings
// answered (1 or 0). The tests use it to see that service state is shared between processes.
#include <cstdio>
#include <cstring>

#include "server/host_settings.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  zelt::server::SetServiceStopPauseForTesting(0);
  if (std::strcmp(argv[1], "status") == 0) {
    std::printf("%d\n", GetRDPStatus());
  } else if (std::strcmp(argv[1], "start") == 0 || std::strcmp(argv[1], "stop") == 0) {
    std::printf("%d\n", ControlRDPBySystemSettings(std::strcmp(argv[1], "start") == 0) ? 1 : 0);
  } else {
    return 2;
  }
  return 0;
}
