// The connection cache of the session and the port pairs of a tunnel. The window thread
// records probe results here while workers may list tunnels, so every access takes the mutex.
#include <json/json.h>

#include <climits>
#include <memory>

#include "store/store_internal.h"
#include "store/tunnel_cache.h"

namespace zelt::store {
namespace {

bool ParseArray(const std::wstring& column, Json::Value* out) {
  const std::string text = Utf8(column);
  // Building a reader costs more than parsing a short array; keep one per thread.
  thread_local std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isArray();
}

// A port entry: a number, or digits in a string; anything else reads as 0.
int PortOf(const Json::Value& value) {
  if (value.isIntegral()) {
    Json::LargestInt n = value.asLargestInt();
    return n < INT_MIN || n > INT_MAX ? 0 : static_cast<int>(n);
  }
  if (value.isDouble()) {
    double d = value.asDouble();
    return d < INT_MIN || d > INT_MAX ? 0 : static_cast<int>(d);
  }
  if (value.isString()) {
    try {
      return std::stoi(value.asString());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

std::vector<TunnelConnTypeInfo> ParsePortPairs(const std::wstring& server_port,
                                               const std::wstring& client_port, bool* ok) {
  std::vector<TunnelConnTypeInfo> pairs;
  Json::Value servers, clients;
  const bool valid = ParseArray(server_port, &servers) && ParseArray(client_port, &clients);
  if (ok) *ok = valid;
  if (!valid) return pairs;
  for (Json::ArrayIndex i = 0; i < clients.size(); ++i) {
    TunnelConnTypeInfo pair;
    pair.client_port = PortOf(clients[i]);
    pair.server_port = i < servers.size() ? PortOf(servers[i]) : 0;
    pairs.push_back(pair);
  }
  return pairs;
}

void TunnelCache::Merge(TunnelInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cached = tunnels_.find(info.id);
  if (cached == tunnels_.end()) {
    tunnels_.emplace(info.id, info);
    return;
  }
  for (auto& pair : info.port_pairs) {
    pair.conn_type = 0;
    for (const auto& old : cached->second.port_pairs) {
      if (old.client_port == pair.client_port && old.server_port == pair.server_port) {
        pair.conn_type = old.conn_type;
        break;
      }
    }
  }
  info.conn_type = cached->second.conn_type;
  cached->second = info;
}

void TunnelCache::Forget(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  tunnels_.erase(id);
}

void TunnelCache::SetStatus(std::int64_t id, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cached = tunnels_.find(id);
  if (cached == tunnels_.end()) return;
  cached->second.status = status;
  // A tunnel switched off has no connections left to show.
  if (status == 0) {
    cached->second.conn_type = 0;
    for (auto& pair : cached->second.port_pairs) pair.conn_type = 0;
  }
}

bool TunnelCache::Get(std::int64_t id, TunnelInfo& info) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cached = tunnels_.find(id);
  if (cached == tunnels_.end()) return false;
  info = cached->second;
  return true;
}

bool TunnelCache::SetPairType(std::int64_t id, int conn_type, int pair_index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cached = tunnels_.find(id);
  if (cached == tunnels_.end()) return false;
  auto& pairs = cached->second.port_pairs;
  if (pair_index >= 0 && static_cast<size_t>(pair_index) < pairs.size())
    pairs[static_cast<size_t>(pair_index)].conn_type = conn_type;
  return true;
}

bool TunnelCache::SetTypeByPorts(std::int64_t id, int conn_type, int server_port, int client_port) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cached = tunnels_.find(id);
  if (cached == tunnels_.end()) return false;
  cached->second.conn_type = conn_type;
  for (auto& pair : cached->second.port_pairs) {
    if (pair.client_port == client_port && pair.server_port == server_port) {
      pair.conn_type = conn_type;
      return true;
    }
  }
  return false;
}

}  // namespace zelt::store
