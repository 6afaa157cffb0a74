// Runs the tests of one executable with the places on disk pointed at a fresh folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zelt::test {
std::string& MutableTempRoot();
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  char tmpl[] = "/tmp/zelt-test-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string root = tmpl;
  zelt::test::MutableTempRoot() = root;
  const struct {
    const char* var;
    const char* sub;
  } places[] = {{"ZELT_APPDATA", "/appdata"},
                {"ZELT_TMP", "/tmp/"},
                {"ZELT_REGISTRY", "/registry"},
                {"ZELT_PROGRAM_DIR", "/program"}};
  for (const auto& p : places) {
    std::string path = root + p.sub;
    mkdir(path.c_str(), 0700);
    setenv(p.var, path.c_str(), 1);
  }
  int rc = RUN_ALL_TESTS();
  if (!getenv("ZELT_KEEP_TEST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
