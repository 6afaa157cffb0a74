// Facts Windows gives about the machine, done the Linux way: machine id, local time fields,
// file times, mounted volumes and their kind, shared-library versions, the environment of
// the logged-in user. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelt::platform {

// Stable per-machine id as a GUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case) from
// /etc/machine-id or /var/lib/dbus/machine-id; empty when neither exists. $ZELT_MACHINE_ID_FILE,
// when set, names the only file read, so tests can play another machine.
std::string MachineGuid();

struct LocalTimeFields {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// Broken-down local time in the process's TZ; false when `t` cannot be represented.
bool ToLocalTime(std::int64_t t, LocalTimeFields* out);

struct FileTimes {
  std::int64_t created = 0;  // birth time when the file system keeps it, else change time
  std::int64_t written = 0;
  std::int64_t accessed = 0;
  bool is_folder = false;
};
// Follows symbolic links; false when the path does not exist.
bool GetFileTimes(const std::string& path, FileTimes* out);

// Mount points of real and network file systems.
std::vector<std::string> MountPoints();
// Label of the volume mounted at `mount_point` (from /dev/disk/by-label), "" when none.
std::string VolumeLabel(const std::string& mount_point);
// Kind of the volume holding `path`: 1 removable or on a USB bus, 0 fixed, 2 network, 3 other.
int DiskKind(const std::string& path);
// DiskKind with the mount table text (/proc/self/mounts format) and the /sys root given.
int DiskKindIn(const std::string& path, const std::string& mounts_text,
               const std::string& sys_root);

// (major << 16) | minor of a shared library: its DllGetVersion export when it has one, else
// the version in its resolved file name ("libx.so.1.2.3" gives 1, 2); 0 when not loadable.
std::uint32_t LibraryVersion(const std::string& path);

// Where the system's programs live ("/usr/bin").
std::string SystemDirectory();

// Full path of the running executable (/proc/self/exe), "" when unknown.
std::string ExecutablePath();

// Flushes a written file to the disk; false when it cannot be opened or synced.
bool SyncFileToDisk(const std::string& path);

// Environment of the first process (lowest pid) owned by a logged-in user (utmp); false when
// there is none or its environment cannot be read.
bool LoggedInUserEnvironment(std::map<std::string, std::string>* env);

// Expands %NAME% from `env` (exact name first, then case-insensitively); unknown names and a
// lone "%" stay as they are.
std::string ExpandPercentVariables(const std::string& text,
                                   const std::map<std::string, std::string>& env);

}  // namespace zelt::platform
