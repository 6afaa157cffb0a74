// The processes the RDP host starts, and all they start in turn. The host makes itself the
// reaper of its orphaned descendants, so a login session that outlives xrdp-sesman is still
// found below it and is ended by process id. Called from the host's one main thread; the
// demo's server side and the real-login test end an account's processes with it too.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelt::demo {

// Makes this process the parent of every orphan among its descendants.
void BecomeSubreaper();

// Starts `argv` with standard output and error appended to `log_path` (standard input empty).
// The child gets SIGTERM when this process dies. Returns the process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path);

// Every live process below `root` in the parent chain (not `root` itself).
std::vector<pid_t> Descendants(pid_t root);

// Reaps every child that has ended; true when `pid` has ended, now or at an earlier call (its
// wait status in *status).
bool HasEnded(pid_t pid, int* status = nullptr);

// SIGTERM to every descendant, up to `grace_ms` for them to end, then SIGKILL to the rest;
// all are reaped.
void StopDescendants(int grace_ms);

// Ends every process of the account `uid` (a login session left behind), SIGTERM first, then
// SIGKILL, by process id, so that the account can be deleted. Waits up to about 2 seconds.
// Root's processes are never ended.
void EndProcessesOfUser(uid_t uid);

// True when a TCP socket of this machine listens on `port` (IPv4 or IPv6).
bool IsListening(int port);

// A TCP port on 127.0.0.1 that was free a moment ago, or 0.
int FreeLoopbackPort();

}  // namespace zelt::demo
