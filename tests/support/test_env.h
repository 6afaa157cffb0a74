// Fixtures every test shares: the per-process temporary places on disk, free loopback ports,
// and waiting for a condition. test_main.cc points ZELT_APPDATA, ZELT_TMP, ZELT_REGISTRY and
// ZELT_PROGRAM_DIR at a fresh folder before any test runs and removes it afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zelt::test {

// The fresh folder of this test process (no trailing slash).
const std::string& TempRoot();

// A new empty folder below TempRoot().
std::string MakeTempDir(const std::string& prefix = "dir");

// Folder of the built programs and libraries (zelt-tunneld, zelt-cloudd, zelt-node, ...).
std::string BinDir();
// The source tree ($ZELT_SOURCE_DIR, compiled into each test), for fixture files kept there.
std::string SourceDir();

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

// A listening TCP socket on 127.0.0.1 at a port the system picks (written to *port).
// Throws std::runtime_error when it cannot listen.
int ListenLoopback(uint16_t* port, int backlog = 64);

// A socket connected to 127.0.0.1:port with 20-second send and receive limits, or -1.
int ConnectLoopback(uint16_t port);

// Polls `done` every few milliseconds until it returns true or `timeout` passes.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// Sets (or with nullptr, removes) an environment variable for the rest of the test case.
void SetEnv(const std::string& name, const char* value);

}  // namespace zelt::test
