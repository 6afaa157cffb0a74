// The places on disk that Windows would give us, with the environment overrides tests use.
// All functions are thread-safe and read the environment on every call.
#pragma once

#include <string>

namespace zelt::platform {

// Roaming application-data folder: $ZELT_APPDATA, else $XDG_CONFIG_HOME, else ~/.config.
// No trailing separator.
std::string AppDataDir();

// Temporary folder: $ZELT_TMP, else $TMPDIR, else /tmp/. Always ends with '/'.
std::string TempDir();

// The executable's folder: $ZELT_PROGRAM_DIR, else the folder of /proc/self/exe.
// No trailing separator.
std::string ProgramDir();

// Where a program keeps a file that it rewrites beside itself (the engine configuration): the
// program folder when this user may write it (a build, a portable copy),
// else <appdata>/ZELT-RDS, so an installed program works for users who can't write its folder.
// In the second case the file shipped in the program folder is copied there (owner-only) the
// first time, so a fresh user starts from the shipped settings.
std::string WritableProgramFile(const std::string& name);

// Folder of the file-backed registry hive: $ZELT_REGISTRY, else <appdata>/ZELT-RDS/registry.
std::string RegistryDir();

}  // namespace zelt::platform
