// Storage of the cloud configuration service: applications with their .rdp files and icons,
// user bindings and tunnel lists, per group. Two kinds: SQLite in the data folder (the
// default; files in DIR/files) and PostgreSQL (everything in the database, so several
// processes can serve one deployment). One CloudStore per process, owned by main; every
// method may be called from any worker thread at once. Values are always bound as SQL
// parameters.
//
// Every write raises its group's change number after it committed; reads report the number
// their rows belong to, so an answer cached under an older number is known to be stale.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/cloudd/disk_files.h"

namespace zelt::cloudd {

struct ServiceOptions;

struct AppRecord {
  int64_t id = 0;
  std::string group_name;
  std::string app_name;
  std::string custom_app_name;
  std::string file_name;
  std::string file_suffix;
  std::string file_md5;
  int64_t file_size = 0;
};

// One row of an application list as the store reads it; the texts are valid during the
// callback only.
struct AppRow {
  int64_t id = 0;
  std::string_view group_name;
  std::string_view app_name;
  std::string_view custom_app_name;
  std::string_view file_name;
  std::string_view file_suffix;
  std::string_view file_md5;
  int64_t file_size = 0;
  bool has_icon = false;
};
using AppRowSink = std::function<void(const AppRow&)>;

AppRecord ToRecord(const AppRow& row);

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

// A stored file as a download sends it: an open file (SQLite) or its bytes (PostgreSQL).
struct FileBody {
  std::shared_ptr<const BlobFile> file;
  std::shared_ptr<const std::string> bytes;
};

enum class StoreResult { kOk, kNotFound, kFailed };

class CloudStore {
 public:
  virtual ~CloudStore() = default;

  // True when Generation() answers from memory, so the event threads may ask it.
  virtual bool LocalGenerations() const = 0;
  virtual StoreResult Generation(const std::string& group, uint64_t* gen) = 0;

  // Reads. `user` null: every application of the group, else those bound to the user.
  virtual StoreResult ListApps(const std::string& group, const std::string* user,
                               const AppRowSink& sink, uint64_t* gen) = 0;
  // The bindings of an application; none for an unknown one.
  virtual StoreResult ListBindings(const std::string& group, const std::string& app_name,
                                   std::vector<BindingRecord>* out, uint64_t* gen) = 0;
  // Tunnel lists belong to the user who uploaded them; `owner` null reads the whole group's.
  virtual StoreResult ListTunnels(const std::string& group, const std::string* owner,
                                  std::vector<TunnelRecord>* out, uint64_t* gen) = 0;
  // kNotFound for an unknown application or one without an icon.
  virtual StoreResult ReadFile(const std::string& group, const std::string& app_name, FileBody* out,
                               uint64_t* gen) = 0;
  virtual StoreResult ReadIcon(const std::string& group, int64_t id, FileBody* out,
                               uint64_t* gen) = 0;
  virtual StoreResult FindApp(const std::string& group, const std::string& app_name,
                              AppRecord* out) = 0;

  // Writes. An upload's file is a finished TempFile that the store takes over (or leaves to
  // be removed). PutApp creates the application or replaces its file; id, display name, icon
  // and bindings of an existing one stay.
  virtual StoreResult PutApp(const std::string& group, const std::string& app_name,
                             const std::string& file_name, const std::string& file_suffix,
                             TempFile* file, AppRecord* out) = 0;
  virtual StoreResult PutIcon(const std::string& group, int64_t id, TempFile* file) = 0;
  virtual StoreResult Rename(const std::string& group, int64_t id,
                             const std::string& custom_name) = 0;
  // Deletes the named applications of the group with their bindings and files.
  virtual StoreResult DeleteApps(const std::string& group, const std::vector<std::string>& names,
                                 int* deleted) = 0;
  // The application's bound users become exactly `users` (none: every binding is removed);
  // *removed counts the bindings that were there before.
  virtual StoreResult SetBindings(const std::string& group, const std::string& app_name,
                                  const std::vector<std::string>& users, int* removed) = 0;
  // Removes the users' bindings to every application of the group.
  virtual StoreResult DeleteUsers(const std::string& group, const std::vector<std::string>& users,
                                  int* deleted) = 0;
  // Inserts tunnels without a stored id of this group (and of `owner`, when given) as the
  // owner's (null: the group's own, owner ''), updates the others; fills in ids.
  virtual StoreResult SaveTunnels(const std::string& group, const std::string* owner,
                                  std::vector<TunnelRecord>* tunnels) = 0;
};

// "a:b,c:d" for the ports of a tunnel, and back.
std::string PortsText(const std::vector<PortPair>& ports);
std::vector<PortPair> ParsePorts(std::string_view text);

// Lines about what start-up found and removed go here (standard output of the service).
using StoreLog = std::function<void(const std::string& line)>;

// Opens SQLite in `dir` (creating DIR/cloudd.db and DIR/files/), removing files no row refers
// to. nullptr and *error on failure.
std::unique_ptr<CloudStore> OpenSqliteStore(const std::string& dir, const StoreLog& log,
                                            std::string* error);

// Connects to PostgreSQL at `url` (postgresql://...), creating the tables when missing.
std::unique_ptr<CloudStore> OpenPostgresStore(const std::string& url, const StoreLog& log,
                                              std::string* error);

}  // namespace zelt::cloudd
