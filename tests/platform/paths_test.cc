#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PathsTest, RewrittenProgramFileStaysBesideAWritableProgram) {
  const std::string program = zelt::test::MakeTempDir("prog");
  SetEnv("ZELT_PROGRAM_DIR", program.c_str());
  EXPECT_EQ(zelt::platform::WritableProgramFile("engine.cfg"), program + "/engine.cfg");
}

// An installed program's folder belongs to root: a user's copy of the shipped file goes to the
// user's data folder once, and is then the user's own.
TEST(PathsTest, ReadOnlyProgramFolderSeedsTheUsersCopyOnce) {
  // Outside the test's own (owner-only) folder, so the other user can reach it.
  char top_template[] = "/tmp/zelt-paths-XXXXXX";
  ASSERT_NE(mkdtemp(top_template), nullptr);
  const std::string top = top_template;
  chmod(top.c_str(), 0755);
  const std::string program = top + "/prog", appdata = top + "/appdata";
  mkdir(program.c_str(), 0755);
  mkdir(appdata.c_str(), 0755);
  std::ofstream(program + "/engine.cfg") << "(Base){shipped}";
  chmod(program.c_str(), 0555);
  chmod(appdata.c_str(), 0777);
  SetEnv("ZELT_PROGRAM_DIR", program.c_str());
  SetEnv("ZELT_APPDATA", appdata.c_str());
  // Root may write anywhere, so the check runs as an unprivileged user there.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    const std::string copy = appdata + "/ZELT-RDS/engine.cfg";
    if (zelt::platform::WritableProgramFile("engine.cfg") != copy) _exit(11);
    if (ReadAll(copy) != "(Base){shipped}") _exit(12);
    struct stat st {};
    if (stat(copy.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) _exit(13);
    std::ofstream(copy) << "(Base){mine}";
    if (zelt::platform::WritableProgramFile("engine.cfg") != copy) _exit(14);
    if (ReadAll(copy) != "(Base){mine}") _exit(15);
    // A file that was never shipped is not made up.
    if (zelt::platform::WritableProgramFile("other.cfg") != appdata + "/ZELT-RDS/other.cfg")
      _exit(16);
    if (access((appdata + "/ZELT-RDS/other.cfg").c_str(), F_OK) == 0) _exit(17);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(program.c_str(), 0755);
  std::filesystem::remove_all(top);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed: " << WEXITSTATUS(status);
}

}  // namespace
