// The session's connection cache: the last record built for each switched-on tunnel, with the
// connection types the probes reported, kept across new reads of the tunnel list. Also the
// port pairs of a tunnel, built from its two JSON port columns. Every method takes the cache's
// own mutex, so the window thread and workers may call them at the same time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/records.h"

namespace zelt::store {

// The i-th client port with the i-th server port (0 when the server array is shorter), each
// with connection type 0. Either column not being a JSON array gives no pairs and *ok false.
std::vector<TunnelConnTypeInfo> ParsePortPairs(const std::wstring& server_port,
                                               const std::wstring& client_port, bool* ok = nullptr);
// The same through the general JSON parser only; ParsePortPairs takes it for any text that is
// not a plain array of integers.
std::vector<TunnelConnTypeInfo> ParsePortPairsGeneral(const std::wstring& server_port,
                                                      const std::wstring& client_port,
                                                      bool* ok = nullptr);

class TunnelCache {
 public:
  // A tunnel not cached yet is stored as it is; a cached one gives each pair with the same
  // client and server port its connection type (others 0) and the overall type, and is then
  // replaced by `info`, so pairs that disappeared are forgotten.
  void Merge(TunnelInfo& info);
  // Merge() for each tunnel of a list, under one lock.
  void Merge(std::vector<TunnelInfo>& list);
  void Forget(std::int64_t id);
  // Records the status; a tunnel switched off loses its connection types.
  void SetStatus(std::int64_t id, int status);
  // False when the tunnel is not cached.
  bool Get(std::int64_t id, TunnelInfo& info) const;
  // Sets the type of the pair at `pair_index` (ignored when out of range); false when the
  // tunnel is not cached.
  bool SetPairType(std::int64_t id, int conn_type, int pair_index);
  // Sets the tunnel's type and that of the pair with these ports; false when the tunnel is not
  // cached or has no such pair.
  bool SetTypeByPorts(std::int64_t id, int conn_type, int server_port, int client_port);

 private:
  void MergeLocked(TunnelInfo& info);

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, TunnelInfo> tunnels_;  // guarded by mutex_
};

}  // namespace zelt::store
