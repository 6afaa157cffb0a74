// Storage of the cloud configuration service: one SQLite file (applications, bindings, tunnel
// lists) plus a folder of uploaded files whose names the store chooses itself. One CloudStore
// per process, owned by main; every method may be called from any worker thread (one
// connection, guarded by mutex_). Values are always bound as SQL parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace zelt::cloudd {

struct AppRecord {
  int64_t id = 0;
  std::string group_name;
  std::string app_name;
  std::string custom_app_name;
  std::string file_name;
  std::string file_suffix;
  std::string file_md5;
  int64_t file_size = 0;
  std::string file_blob;  // name in the files folder, chosen by the store
  std::string icon_blob;  // empty when no icon was uploaded
};

struct BindingRecord {
  int64_t id = 0;
  int64_t app_id = 0;
  std::string user_name;
  int auth_status = 1;
};

struct PortPair {
  int64_t server_port = 0;
  int64_t client_port = 0;
};

struct TunnelRecord {
  int64_t id = 0;  // 0: not stored yet
  std::string group_name;
  std::string app_name;
  std::string server_id;
  std::string server_ip;
  std::string client_ip;
  int64_t connection_type = 0;
  int64_t encrypted = 0;
  std::vector<PortPair> ports;
};

enum class StoreResult { kOk, kNotFound, kFailed };

class CloudStore {
 public:
  // Opens (creating when needed) DIR/cloudd.db and DIR/files/. nullptr and *error on failure.
  static std::unique_ptr<CloudStore> Open(const std::string& dir, std::string* error);
  ~CloudStore();
  CloudStore(const CloudStore&) = delete;
  CloudStore& operator=(const CloudStore&) = delete;

  std::vector<AppRecord> AppsOfGroup(const std::string& group);
  std::vector<AppRecord> AppsBoundTo(const std::string& group, const std::string& user);
  std::optional<AppRecord> FindApp(const std::string& group, const std::string& app_name);
  std::optional<AppRecord> FindAppById(const std::string& group, int64_t id);

  // Creates the application or replaces its file; id, display name, icon and bindings of an
  // existing one stay.
  StoreResult PutApp(const std::string& group, const std::string& app_name,
                     const std::string& file_name, const std::string& file_suffix,
                     const std::string& bytes, AppRecord* out);
  StoreResult PutIcon(const std::string& group, int64_t id, const std::string& bytes);
  StoreResult Rename(const std::string& group, int64_t id, const std::string& custom_name);
  // Deletes the named applications of the group with their bindings and files.
  StoreResult DeleteApps(const std::string& group, const std::vector<std::string>& names,
                         int* deleted);

  // The application's bound users become exactly `users`.
  StoreResult SetBindings(int64_t app_id, const std::vector<std::string>& users);
  StoreResult UnbindAll(int64_t app_id, int* deleted);
  // Removes the users' bindings to every application of the group.
  StoreResult DeleteUsers(const std::string& group, const std::vector<std::string>& users,
                          int* deleted);
  std::vector<BindingRecord> Bindings(int64_t app_id);

  // Inserts tunnels without a stored id of this group, updates the others; fills in ids.
  StoreResult SaveTunnels(const std::string& group, std::vector<TunnelRecord>* tunnels);
  std::vector<TunnelRecord> Tunnels(const std::string& group);

  // Reads an uploaded file by the name the store gave it.
  bool ReadBlob(const std::string& blob, std::string* bytes);

 private:
  CloudStore(sqlite3* db, std::string files_dir);
  bool Exec(const char* sql);
  // Runs `work` in one transaction: committed when it returns true, else rolled back. False when
  // the transaction could not begin, the work failed or the commit failed.
  bool InTransaction(const std::function<bool()>& work);
  std::string WriteBlob(const std::string& bytes, const std::string& suffix);
  void RemoveBlob(const std::string& blob);

  std::mutex mutex_;
  sqlite3* db_;  // guarded by mutex_; owned
  const std::string files_dir_;
};

// Lower-case hexadecimal MD5 of `bytes`.
std::string Md5Hex(const std::string& bytes);

}  // namespace zelt::cloudd
