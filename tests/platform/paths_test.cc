#include "platform/paths.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using zelt::test::SetEnv;

TEST(PathsTest, OverridesComeFromTheEnvironment) {
  SetEnv("ZELT_APPDATA", "/x/app/");
  SetEnv("ZELT_TMP", "/x/tmp");
  SetEnv("ZELT_PROGRAM_DIR", "/x/prog");
  SetEnv("ZELT_REGISTRY", nullptr);
  EXPECT_EQ(zelt::platform::AppDataDir(), "/x/app");
  EXPECT_EQ(zelt::platform::TempDir(), "/x/tmp/");
  EXPECT_EQ(zelt::platform::ProgramDir(), "/x/prog");
  EXPECT_EQ(zelt::platform::RegistryDir(), "/x/app/ZELT-RDS/registry");
}

TEST(PathsTest, FallbacksWithoutOverrides) {
  SetEnv("ZELT_APPDATA", nullptr);
  SetEnv("XDG_CONFIG_HOME", "/cfg");
  SetEnv("ZELT_TMP", nullptr);
  SetEnv("TMPDIR", nullptr);
  SetEnv("ZELT_PROGRAM_DIR", nullptr);
  EXPECT_EQ(zelt::platform::AppDataDir(), "/cfg");
  EXPECT_EQ(zelt::platform::TempDir(), "/tmp/");
  // The test executable lives in build/tests.
  EXPECT_NE(zelt::platform::ProgramDir().find("tests"), std::string::npos);
}

}  // namespace
