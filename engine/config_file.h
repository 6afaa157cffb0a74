// Reading the engine configuration file from disk, bounded, for the start and for the entries
// a running engine takes up again when the file changes (the allowed ports). Stateless; any
// thread may call these.
#pragma once

#include <ctime>
#include <string>

#include "engine/protocol/config.h"

namespace zelt::engine {

// Reads and parses the file; 0, or PG_TUNNEL_ERR_CONFIG for a missing, oversized or malformed
// file. Text after a NUL is ignored, as the wrapper writes it.
int ReadEngineConfigFile(const std::string& path, EngineConfig* out);

// What tells a changed file from the one read before.
struct FileStamp {
  timespec mtime{};
  off_t size = -1;
  bool operator==(const FileStamp& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
  }
};
// False when the file cannot be looked at.
bool StampOf(const std::string& path, FileStamp* stamp);

}  // namespace zelt::engine
