// The boundary text of the multipart uploads: unique per machine, process, second and upload.
// Stateless; any thread may call it (the caller keeps the counter).
#pragma once

#include <cstdint>
#include <string>

namespace zelt::platform {

// The machine's first IPv4 address as the host-name lookup gives it ("127.0.0.1" when there is
// none), ".1.", the process id, ".", the time in seconds since 1970, ".", then `counter`.
std::string MultipartBoundaryCore(std::uint64_t counter);

}  // namespace zelt::platform
