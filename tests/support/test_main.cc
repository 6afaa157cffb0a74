// Runs the tests of one executable with the places on disk pointed at a fresh folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zelt::test {
std::string& MutableTempRoot();
}

// Written per test executable by zelt_tests(): "VAR=value" lines.
extern "C" const char* const zelt_test_env;

static void ApplyBuiltInEnvironment() {
  std::string text = zelt_test_env;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    auto eq = line.find('=');
    if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.c_str() + eq + 1, 0);
    start = end + 1;
  }
}

int main(int argc, char** argv) {
  // A child that exits before reading the input a test hands it must fail that test's
  // assertion, not kill the whole test process.
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  ApplyBuiltInEnvironment();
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
