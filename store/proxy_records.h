// The proxy settings row (tb_yx_proxy) of a session database. Each call opens its own
// connection; any thread may call them.
#pragma once

#include <string>

#include "store/records.h"

namespace zelt::store {

// Inserts the row when the table is empty, else updates it. True when a row changed; a missing
// table or a database error gives false.
bool SaveProxy(const std::string& db_path, const ProxyInfo& info);

// The stored row, or empty settings when there is none or the database fails.
ProxyInfo LoadProxy(const std::string& db_path);

}  // namespace zelt::store
