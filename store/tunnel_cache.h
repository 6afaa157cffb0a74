// The session's connection cache: the port pairs of a tunnel, built from its two JSON port
// columns, and the merge that keeps the connection types the probes reported across a new
// read of the tunnel list. Callers pass the session's cache and its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "session/user.h"

namespace zelt::store {

// The i-th client port with the i-th server port (0 when the server array is shorter), each
// with connection type 0. Either column not being a JSON array gives no pairs and *ok false.
std::vector<User::TunnelConnTypeInfo> ParsePortPairs(const std::wstring& server_port,
                                                     const std::wstring& client_port,
                                                     bool* ok = nullptr);

// Under `mutex`: a tunnel not cached yet is stored as it is; a cached one gives each pair with
// the same client and server port its connection type (others 0) and the overall type, and is
// then replaced by `info`, so pairs that disappeared are forgotten.
void MergeWithCache(std::mutex& mutex, std::map<std::int64_t, User::TunnelInfo>& cache,
                    User::TunnelInfo& info);

}  // namespace zelt::store
