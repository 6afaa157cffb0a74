#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "tests/common/fresh_places.h"
#include "tests/support/test_env.h"

namespace {

using SystemInfoTest = zelt::test::FreshPlaces;

using namespace zelt::platform;

TEST_F(SystemInfoTest, ExpandPercentVariables) {
  const std::map<std::string, std::string> env = {
      {"USERPROFILE", "/home/ann"}, {"Path", "/bin"}, {"EMPTY", ""}};
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%USERPROFILE%/x", "/home/ann/x"},
      {"%userprofile%", "/home/ann"},
      {"%PATH%:%EMPTY%.", "/bin:."},
      {"%UNKNOWN%", "%UNKNOWN%"},
      {"50% off", "50% off"},
      {"%%", "%%"},
      {"a%UNKNOWN%USERPROFILE%", "a%UNKNOWN/home/ann"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPercentVariables(c.in, env), c.out) << c.in;
}

TEST_F(SystemInfoTest, MachineGuidIsStableAndGuidShaped) {
  std::string guid = MachineGuid();
  if (guid.empty()) GTEST_SKIP() << "no machine id on this machine";
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
  EXPECT_EQ(MachineGuid(), guid);
}

TEST_F(SystemInfoTest, LocalTimeFollowsTz) {
  zelt::test::SetEnv("TZ", "UTC");
  tzset();
  LocalTimeFields f;
  ASSERT_TRUE(ToLocalTime(0, &f));
  EXPECT_EQ(f.year, 1970);
  EXPECT_EQ(f.hour, 0);
  zelt::test::SetEnv("TZ", "JST-9");
  tzset();
  ASSERT_TRUE(ToLocalTime(0, &f));
  EXPECT_EQ(f.hour, 9);
}

TEST_F(SystemInfoTest, FileTimesAndVolumes) {
  std::string dir = zelt::test::MakeTempDir("times");
  zelt::test::WriteFile(dir + "/f", "x");
  FileTimes t;
  ASSERT_TRUE(GetFileTimes(dir + "/f", &t));
  EXPECT_FALSE(t.is_folder);
  EXPECT_GT(t.written, 0);
  ASSERT_TRUE(GetFileTimes(dir, &t));
  EXPECT_TRUE(t.is_folder);
  EXPECT_FALSE(GetFileTimes(dir + "/none", &t));
  EXPECT_EQ(DiskKind(dir + "/none"), 3);
  EXPECT_EQ(LibraryVersion(dir + "/none"), 0u);
  EXPECT_EQ(LibraryVersion(dir + "/f"), 0u);  // not a library
  EXPECT_EQ(VolumeLabel(dir + "/none"), "");
  EXPECT_NE(ExecutablePath().find("system_info_test"), std::string::npos);
  EXPECT_TRUE(SyncFileToDisk(dir + "/f"));
  EXPECT_FALSE(SyncFileToDisk(dir + "/none"));
}

}  // namespace
