// Two tiny shared libraries for the library-version test: built with ZELT_WITH_DLLGETVERSION
// the library answers DllGetVersion (6.10); without it only its file name carries a version.
#include <cstdint>

#if defined(ZELT_WITH_DLLGETVERSION)
struct VersionInfo {
  std::uint32_t size, major, minor, build, platform;
};

extern "C" __attribute__((visibility("default"))) long DllGetVersion(VersionInfo* info) {
  if (!info || info->size != sizeof(VersionInfo)) return -1;
  info->major = 6;
  info->minor = 10;
  return 0;
}
#else
extern "C" __attribute__((visibility("default"))) int zelt_fixture_marker() { return 1; }
#endif
