#include "engine/config_file.h"

#include <sys/stat.h>

#include <fstream>

#include "engine/pg_tunnel.h"

namespace zelt::engine {
namespace {
constexpr size_t kMaxConfigBytes = 1 << 20;
}  // namespace

int ReadEngineConfigFile(const std::string& path, EngineConfig* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return PG_TUNNEL_ERR_CONFIG;
  std::string text(kMaxConfigBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxConfigBytes) return PG_TUNNEL_ERR_CONFIG;
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  std::string error;
  if (!LoadEngineConfig(text, out, &error)) return PG_TUNNEL_ERR_CONFIG;
  out->file = path;
  return 0;
}

bool StampOf(const std::string& path, FileStamp* stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  stamp->mtime = st.st_mtim;
  stamp->size = st.st_size;
  return true;
}

}  // namespace zelt::engine
