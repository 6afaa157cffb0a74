// User's port tunnels (tb_yx_tunnel), scene tunnels (tb_yx_default_tunnel), the cloud-sync
// switch (tb_yx_setting_info) and the sync password (tb_yx_sync). Each call has its own
// connection; the window thread and workers may call them at the same time.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <atomic>
#include <ctime>
#include <string_view>

#include "common/clock.h"
#include "session/user.h"
#include "store/store_internal.h"
#include "store/tunnel_cache.h"

namespace {

using zelt::store::Utf8;
using zelt::store::Wide;
using zelt::store::WithTable;
using TunnelList = std::vector<User::TunnelInfo>;

constexpr const char* kTunnelTable = "tb_yx_tunnel";
constexpr const char* kDefaultTunnelTable = "tb_yx_default_tunnel";
constexpr const char* kSettingTable = "tb_yx_setting_info";
constexpr const char* kSyncTable = "tb_yx_sync";

// The length of the last tunnel list read, to size the next one.
std::atomic<size_t> g_last_list_size{0};

// Compares digests in constant time, so neither the place of the first difference nor the
// lengths show in how long the comparison takes.
bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

int64_t Now() { return zelt::common::NowSeconds(); }

// Positions of the tunnel columns in a query's result, looked up by name once per statement
// instead of once per value; -1 for a column the query does not select.
struct TunnelFields {
  explicit TunnelFields(const CppSQLite3Query& row)
      : id(Find(row, "id")),
        tunnel_name(Find(row, "tunnel_name")),
        server_id(Find(row, "server_id")),
        server_addr(Find(row, "server_addr")),
        server_port(Find(row, "server_port")),
        client_addr(Find(row, "client_addr")),
        client_port(Find(row, "client_port")),
        tunnel_type(Find(row, "tunnel_type")),
        tunnel_encrypt(Find(row, "tunnel_encrypt")),
        status(Find(row, "status")),
        cloud_id(Find(row, "cloud_id")) {}

  static int Find(const CppSQLite3Query& row, std::string_view name) {
    for (int col = 0; col < row.numFields(); ++col)
      if (name == row.fieldName(col)) return col;
    return -1;
  }

  int id, tunnel_name, server_id, server_addr, server_port, client_addr, client_port, tunnel_type,
      tunnel_encrypt, status, cloud_id;
};

// Fills the fields of the columns the query selected; the others keep their defaults.
void ReadTunnelColumns(const CppSQLite3Query& row, const TunnelFields& f, User::TunnelInfo& info) {
  auto text = [&](int col, std::wstring& field) {
    if (col >= 0) row.getWideField(col, field);
  };
  auto number = [&](int col, std::int32_t& field) {
    if (col >= 0) field = row.getIntField(col);
  };
  if (f.id >= 0) info.id = row.getInt64Field(f.id);
  text(f.tunnel_name, info.tunnel_name);
  text(f.server_id, info.server_id);
  text(f.server_addr, info.server_addr);
  text(f.server_port, info.server_port);
  text(f.client_addr, info.client_addr);
  text(f.client_port, info.client_port);
  number(f.tunnel_type, info.tunnel_type);
  number(f.tunnel_encrypt, info.tunnel_encrypt);
  number(f.status, info.status);
  if (f.cloud_id >= 0) info.cloud_id = row.getInt64Field(f.cloud_id);
}

}  // namespace

// ---- port tunnels ----

bool User::SaveTunnelInfo(const std::wstring& group, const std::wstring& user,
                          const std::wstring& tunnel_name, const std::wstring& server_id,
                          const std::wstring& server_addr, const std::wstring& server_port,
                          const std::wstring& client_addr, const std::wstring& client_port,
                          int tunnel_type, int tunnel_encrypt, std::int64_t cloud_id) {
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "INSERT INTO tb_yx_tunnel(groupname, username, tunnel_name, server_id, "
               "server_addr, server_port, client_addr, client_port, tunnel_type, "
               "tunnel_encrypt, create_time, cloud_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
               {Utf8(group), Utf8(user), Utf8(tunnel_name), Utf8(server_id), Utf8(server_addr),
                Utf8(server_port), Utf8(client_addr), Utf8(client_port), int64_t{tunnel_type},
                int64_t{tunnel_encrypt}, Now(), cloud_id}) > 0;
  });
}

std::vector<User::TunnelInfo> User::GetTunnelList(const std::wstring& group,
                                                  const std::wstring& user) {
  TunnelList list = WithTable(db_path(), kTunnelTable, TunnelList(), [&](CppSQLite3DB& db) {
    TunnelList list;
    // Sized like the last list, so a long list is not moved while it grows.
    list.reserve(g_last_list_size.load(std::memory_order_relaxed));
    CppSQLite3Query row = db.execQuery(
        "SELECT id, tunnel_name, server_id, server_addr, server_port, client_addr, "
        "client_port, tunnel_type, tunnel_encrypt, status, cloud_id FROM tb_yx_tunnel "
        "WHERE groupname = ? AND username = ? ORDER BY id ASC;",
        {Utf8(group), Utf8(user)});
    const TunnelFields fields(row);
    for (; !row.eof(); row.nextRow()) {
      TunnelInfo& info = list.emplace_back();
      ReadTunnelColumns(row, fields, info);
      bool ok = true;
      info.port_pairs = zelt::store::ParsePortPairs(info.server_port, info.client_port, &ok);
      if (!ok) {
        zelt::store::DebugOutput("tunnel " + std::to_string(info.id) +
                                 ": port column is not a JSON array");
      }
    }
    row.finalize();
    return list;
  });
  g_last_list_size.store(list.size(), std::memory_order_relaxed);
  tunnel_cache().Merge(list);
  return list;
}

std::vector<User::TunnelInfo> User::GetTunnelListByStatus(int status) {
  const std::string group = Utf8(GetGroup()), user = Utf8(GetUsername());
  return WithTable(db_path(), kTunnelTable, TunnelList(), [&](CppSQLite3DB& db) {
    TunnelList list;
    CppSQLite3Query row = db.execQuery(
        "SELECT id, tunnel_name, server_id, server_addr, server_port, client_addr, "
        "client_port, tunnel_type, tunnel_encrypt, cloud_id FROM tb_yx_tunnel "
        "WHERE groupname = ? AND username = ? AND status = ?;",
        {group, user, int64_t{status}});
    const TunnelFields fields(row);
    for (; !row.eof(); row.nextRow()) {
      TunnelInfo info;
      ReadTunnelColumns(row, fields, info);
      info.status = status;
      list.push_back(std::move(info));
    }
    row.finalize();
    return list;
  });
}

int User::GetTunnelCount(const std::wstring& group, const std::wstring& user) {
  return WithTable(db_path(), kTunnelTable, 0, [&](CppSQLite3DB& db) {
    CppSQLite3Query row =
        db.execQuery("SELECT COUNT(*) FROM tb_yx_tunnel WHERE groupname = ? AND username = ?;",
                     {Utf8(group), Utf8(user)});
    int count = row.eof() ? 0 : row.getIntField("COUNT(*)");
    row.finalize();
    return count;
  });
}

User::TunnelInfo User::GetTunnelInfo(std::int64_t id) {
  return WithTable(db_path(), kTunnelTable, TunnelInfo(), [&](CppSQLite3DB& db) {
    TunnelInfo info;
    CppSQLite3Query row = db.execQuery(
        "SELECT tunnel_name, server_id, server_addr, server_port, client_addr, client_port, "
        "tunnel_type, tunnel_encrypt, cloud_id FROM tb_yx_tunnel WHERE id = ?;",
        {id});
    if (!row.eof()) {
      info.id = id;
      ReadTunnelColumns(row, TunnelFields(row), info);
    }
    row.finalize();
    return info;
  });
}

bool User::RemoveTunnel(std::int64_t id) {
  tunnel_cache().Forget(id);
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML("DELETE FROM tb_yx_tunnel WHERE id = ?;", {id}) > 0;
  });
}

bool User::RemoveTunnel(const std::wstring& group, const std::wstring& user) {
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML("DELETE FROM tb_yx_tunnel WHERE groupname = ? AND username = ?;",
                      {Utf8(group), Utf8(user)}) > 0;
  });
}

bool User::UpdateTunnelInfo(std::int64_t id, const std::wstring& /*group*/,
                            const std::wstring& /*user*/, const std::wstring& tunnel_name,
                            const std::wstring& server_id, const std::wstring& server_addr,
                            const std::wstring& server_port, const std::wstring& client_addr,
                            const std::wstring& client_port, int tunnel_type, int tunnel_encrypt) {
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "UPDATE tb_yx_tunnel SET tunnel_name = ?, server_id = ?, server_addr = ?, "
               "server_port = ?, client_addr = ?, client_port = ?, tunnel_type = ?, "
               "tunnel_encrypt = ? WHERE id = ?;",
               {Utf8(tunnel_name), Utf8(server_id), Utf8(server_addr), Utf8(server_port),
                Utf8(client_addr), Utf8(client_port), int64_t{tunnel_type}, int64_t{tunnel_encrypt},
                id}) > 0;
  });
}

bool User::UpdateCloudID(std::int64_t cloud_id, const std::wstring& group, const std::wstring& user,
                         const std::wstring& tunnel_name, const std::wstring& server_id,
                         const std::wstring& server_addr, const std::wstring& server_port,
                         const std::wstring& client_addr, const std::wstring& client_port,
                         int tunnel_type, int tunnel_encrypt) {
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "UPDATE tb_yx_tunnel SET cloud_id = ? WHERE groupname = ? AND username = ? AND "
               "tunnel_name = ? AND server_id = ? AND server_addr = ? AND server_port = ? AND "
               "client_addr = ? AND client_port = ? AND tunnel_type = ? AND tunnel_encrypt = ?;",
               {cloud_id, Utf8(group), Utf8(user), Utf8(tunnel_name), Utf8(server_id),
                Utf8(server_addr), Utf8(server_port), Utf8(client_addr), Utf8(client_port),
                int64_t{tunnel_type}, int64_t{tunnel_encrypt}}) > 0;
  });
}

bool User::UpdateTunnelStatus(std::int64_t id, int status) {
  tunnel_cache().SetStatus(id, status);
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML("UPDATE tb_yx_tunnel SET status = ? WHERE id = ?;", {int64_t{status}, id}) >
           0;
  });
}

namespace {

bool HasTunnelNamed(CppSQLite3Query row, const std::wstring& tunnel_name) {
  bool found = false;
  for (; !row.eof() && !found; row.nextRow())
    found = Wide(row.getStringField("tunnel_name")) == tunnel_name;
  row.finalize();
  return found;
}

}  // namespace

bool User::CheckSamenameTunnelName(const std::wstring& group, const std::wstring& user,
                                   const std::wstring& tunnel_name) {
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return HasTunnelNamed(
        db.execQuery("SELECT tunnel_name FROM tb_yx_tunnel WHERE groupname = ? AND "
                     "username = ?;",
                     {Utf8(group), Utf8(user)}),
        tunnel_name);
  });
}

bool User::CheckSamenameTunnelName(std::int64_t id, const std::wstring& group,
                                   const std::wstring& user, const std::wstring& tunnel_name) {
  return WithTable(db_path(), kTunnelTable, false, [&](CppSQLite3DB& db) {
    return HasTunnelNamed(
        db.execQuery("SELECT tunnel_name FROM tb_yx_tunnel WHERE groupname = ? AND "
                     "username = ? AND id != ?;",
                     {Utf8(group), Utf8(user), id}),
        tunnel_name);
  });
}

// ---- scene tunnels ----

std::vector<User::TunnelInfo> User::GetDefaultTunnelListByStatus(int status) {
  const std::string group = Utf8(GetGroup()), user = Utf8(GetUsername());
  return WithTable(db_path(), kDefaultTunnelTable, TunnelList(), [&](CppSQLite3DB& db) {
    TunnelList list;
    CppSQLite3Query row = db.execQuery(
        "SELECT id, server_id, server_port, client_port, tunnel_type, tunnel_encrypt FROM "
        "tb_yx_default_tunnel WHERE groupname = ? AND username = ? AND status = ?;",
        {group, user, int64_t{status}});
    const TunnelFields fields(row);
    for (; !row.eof(); row.nextRow()) {
      TunnelInfo info;
      ReadTunnelColumns(row, fields, info);
      info.server_addr = L"127.0.0.1";
      info.client_addr = L"127.0.0.1";
      info.status = status;
      list.push_back(std::move(info));
    }
    row.finalize();
    return list;
  });
}

bool User::UpdateDefaultTunnelStatus(const std::wstring& group, const std::wstring& user,
                                     int server_port, int /*client_port*/, int status) {
  return WithTable(db_path(), kDefaultTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "UPDATE tb_yx_default_tunnel SET status = ? WHERE groupname = ? AND "
               "username = ? AND server_port = ?;",
               {int64_t{status}, Utf8(group), Utf8(user), int64_t{server_port}}) > 0;
  });
}

bool User::UpdateDefaultTunnelServerId(const std::wstring& group, const std::wstring& user,
                                       const std::wstring& server_id, int server_port,
                                       int /*client_port*/) {
  return WithTable(db_path(), kDefaultTunnelTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "UPDATE tb_yx_default_tunnel SET server_id = ? WHERE groupname = ? AND "
               "username = ? AND server_port = ?;",
               {Utf8(server_id), Utf8(group), Utf8(user), int64_t{server_port}}) > 0;
  });
}

// ---- cloud-sync switch and password ----

int User::GetSyncCloudFlag() {
  const std::string group = Utf8(GetGroup()), user = Utf8(GetUsername());
  if (group.empty() || user.empty()) return 0;
  return WithTable(db_path(), kSettingTable, 0, [&](CppSQLite3DB& db) {
    CppSQLite3Query row = db.execQuery(
        "SELECT sync_cloud FROM tb_yx_setting_info WHERE groupname = ? AND username = ?;",
        {group, user});
    int flag = row.eof() ? 0 : row.getIntField("sync_cloud");
    row.finalize();
    return flag;
  });
}

bool User::UpdateSyncCloud(int value) {
  const std::string group = Utf8(GetGroup()), user = Utf8(GetUsername());
  if (group.empty() || user.empty()) return false;
  return WithTable(db_path(), kSettingTable, false, [&](CppSQLite3DB& db) {
    return db.execDML(
               "UPDATE tb_yx_setting_info SET sync_cloud = ? WHERE groupname = ? AND "
               "username = ?;",
               {int64_t{value}, group, user}) > 0;
  });
}

bool User::CheckSyncPwd(const std::string& pwd) {
  return WithTable(db_path(), kSyncTable, false, [&](CppSQLite3DB& db) {
    CppSQLite3Query row = db.execQuery("SELECT sync_pwd FROM tb_yx_sync;");
    bool same = !row.eof() && !row.fieldIsNull("sync_pwd") &&
                SameSecret(row.getStringField("sync_pwd"), pwd);
    row.finalize();
    return same;
  });
}

bool User::UpdateSyncFlag(int value) {
  return WithTable(db_path(), kSyncTable, false, [&](CppSQLite3DB& db) {
    return db.execDML("UPDATE tb_yx_sync SET sync_flag = ?;", {int64_t{value}}) > 0;
  });
}
