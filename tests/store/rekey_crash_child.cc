// A program that opens a database through the store, as the client does, and can be made to die
// in the middle of it: with KILL_AT > 0 it kills itself (SIGKILL) right before SQLite's
// KILL_AT-th write to any file. Prints the rows of tb_yx_tunnel and the writes it made.
// Usage: store_rekey_crash_child DB_PATH KILL_AT
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/cpp_sqlite3.h"

namespace {

long g_kill_at = 0;
long g_writes = 0;

void CountWrite() {
  if (++g_writes == g_kill_at) raise(SIGKILL);
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
WriteFn g_write;
PwriteFn g_pwrite, g_pwrite64;

ssize_t CountingWrite(int fd, const void* buf, size_t n) {
  CountWrite();
  return g_write(fd, buf, n);
}
ssize_t CountingPwrite(int fd, const void* buf, size_t n, off_t at) {
  CountWrite();
  return g_pwrite(fd, buf, n, at);
}
ssize_t CountingPwrite64(int fd, const void* buf, size_t n, off_t at) {
  CountWrite();
  return g_pwrite64(fd, buf, n, at);
}

// SQLite's unix layer lets a program replace the system calls it makes; the encrypting layer
// sits above it, so every page, journal record and header written passes here.
template <typename Fn>
void Hook(sqlite3_vfs* vfs, const char* name, Fn* original, Fn replacement) {
  if (auto call = vfs->xGetSystemCall(vfs, name)) {
    *original = reinterpret_cast<Fn>(call);
    vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(replacement));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DB_PATH KILL_AT\n", argv[0]);
    return 2;
  }
  g_kill_at = std::atol(argv[2]);
  sqlite3_initialize();
  sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
  if (!unix_vfs) return 3;
  Hook(unix_vfs, "write", &g_write, &CountingWrite);
  Hook(unix_vfs, "pwrite", &g_pwrite, &CountingPwrite);
  Hook(unix_vfs, "pwrite64", &g_pwrite64, &CountingPwrite64);
  try {
    CppSQLite3DB db;
    db.open(argv[1]);
    std::printf("rows %d\n", db.execScalar("SELECT count(*) FROM tb_yx_tunnel;"));
  } catch (const CppSQLite3Exception& e) {
    std::printf("error %s\n", e.errorMessage());
    return 1;
  }
  std::printf("writes %ld\n", g_writes);
  return 0;
}
