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

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

// Polls `done` every few milliseconds until it returns true or `timeout` passes.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// Sets (or with nullptr, removes) an environment variable for the rest of the test case.
void SetEnv(const std::string& name, const char* value);

}  // namespace zelt::test
