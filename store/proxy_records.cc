// The proxy settings row. The table belongs to both libraries' schemas.
#include "store/proxy_records.h"

#include "store/store_internal.h"

namespace zelt::store {
namespace {
constexpr const char* kProxyTable = "tb_yx_proxy";
}  // namespace

bool SaveProxy(const std::string& db_path, const ProxyInfo& info) {
  return WithTable(db_path, kProxyTable, false, [&](CppSQLite3DB& db) {
    const int64_t flag = info.proxy_flag;
    const int rows = db.execScalar("SELECT COUNT(*) FROM tb_yx_proxy;");
    const int count =
        rows == 0
            ? db.execDML(
                  "INSERT INTO tb_yx_proxy(proxy_flag, ip, port, user, pwd) VALUES(?, ?, ?, ?, ?);",
                  {flag, info.host, info.port, info.user, info.pwd})
            : db.execDML(
                  "UPDATE tb_yx_proxy SET proxy_flag = ?, ip = ?, port = ?, user = ?, pwd = ?;",
                  {flag, info.host, info.port, info.user, info.pwd});
    return count > 0;
  });
}

ProxyInfo LoadProxy(const std::string& db_path) {
  return WithTable(db_path, kProxyTable, ProxyInfo(), [&](CppSQLite3DB& db) {
    ProxyInfo info;
    CppSQLite3Query q = db.execQuery("SELECT proxy_flag, ip, port, user, pwd FROM tb_yx_proxy;");
    if (!q.eof()) {
      info.proxy_flag = q.getIntField(0);
      info.host = q.getStringField(1);
      info.port = q.getStringField(2);
      info.user = q.getStringField(3);
      info.pwd = q.getStringField(4);
    }
    q.finalize();
    return info;
  });
}

}  // namespace zelt::store
