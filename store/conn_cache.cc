// The connection cache of the session and the port pairs of a tunnel. The window thread
// records probe results here while workers may list tunnels, so every access takes the mutex.
#include <json/json.h>

#include <algorithm>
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

bool IsJsonSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

// The shape the port columns always have: a JSON array of integers, such as "[3389,22]". Calls
// `take(index, port)` for each entry and gives true; gives false, leaving the text to the
// general parser, for anything else (fractions, exponents, leading zeros, strings, comments,
// numbers of ten digits or more), so both agree wherever this one answers.
template <typename Take>
bool ParsePortArray(const std::wstring& text, Take&& take) {
  size_t i = 0;
  const size_t n = text.size();
  auto skip_space = [&] {
    while (i < n && IsJsonSpace(text[i])) ++i;
  };
  auto is_digit = [&](size_t at) { return at < n && text[at] >= L'0' && text[at] <= L'9'; };
  skip_space();
  if (i == n || text[i] != L'[') return false;
  ++i;
  skip_space();
  if (i < n && text[i] == L']') {
    ++i;
  } else {
    for (size_t index = 0;; ++index) {
      const bool negative = i < n && text[i] == L'-';
      if (negative) ++i;
      const size_t start = i;
      int value = 0;
      while (is_digit(i) && i - start < 9) value = value * 10 + static_cast<int>(text[i++] - L'0');
      if (i == start || is_digit(i) || (text[start] == L'0' && i - start > 1)) return false;
      take(index, negative ? -value : value);
      skip_space();
      if (i < n && text[i] == L',') {
        ++i;
        skip_space();
        continue;
      }
      if (i < n && text[i] == L']') {
        ++i;
        break;
      }
      return false;
    }
  }
  skip_space();
  return i == n;
}

}  // namespace

std::vector<TunnelConnTypeInfo> ParsePortPairs(const std::wstring& server_port,
                                               const std::wstring& client_port, bool* ok) {
  std::vector<TunnelConnTypeInfo> pairs;
  pairs.reserve(static_cast<size_t>(std::count(client_port.begin(), client_port.end(), L',')) + 1);
  const bool plain = ParsePortArray(client_port,
                                    [&](size_t, int port) {
                                      pairs.push_back(TunnelConnTypeInfo{port, 0, 0});
                                    }) &&
                     ParsePortArray(server_port, [&](size_t index, int port) {
                       if (index < pairs.size()) pairs[index].server_port = port;
                     });
  if (!plain) return ParsePortPairsGeneral(server_port, client_port, ok);
  if (ok) *ok = true;
  return pairs;
}

std::vector<TunnelConnTypeInfo> ParsePortPairsGeneral(const std::wstring& server_port,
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
  MergeLocked(info);
}

void TunnelCache::Merge(std::vector<TunnelInfo>& list) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (TunnelInfo& info : list) MergeLocked(info);
}

void TunnelCache::MergeLocked(TunnelInfo& info) {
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
