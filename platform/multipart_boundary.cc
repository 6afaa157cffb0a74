#include "platform/multipart_boundary.h"

#include <unistd.h>

#include <ctime>
#include <vector>

#include "platform/network.h"

namespace zelt::platform {

std::string MultipartBoundaryCore(std::uint64_t counter) {
  std::vector<std::string> addresses = ResolveIPv4(HostName());
  std::string address = addresses.empty() ? "127.0.0.1" : addresses.front();
  return address + ".1." + std::to_string(static_cast<long long>(getpid())) + "." +
         std::to_string(static_cast<long long>(std::time(nullptr))) + "." + std::to_string(counter);
}

}  // namespace zelt::platform
