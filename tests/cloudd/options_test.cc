// The command line of zelt-cloudd: what it refuses, and with which words, before anything starts.

#include "services/cloudd/options.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zelt::cloudd {
namespace {

struct RefusedCase {
  std::vector<std::string> args;
  const char* error;
};

TEST(ServiceOptionsTest, RefusesWithTheReasonThatFits) {
  const RefusedCase cases[] = {
      // A misspelt flag is named as unknown, whether or not a word follows it.
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus", "value"}, "unknown option --bogus"},
      {{"--dat", "/srv/cloud"}, "unknown option --dat"},
      {{"--tls=1"}, "unknown option --tls"},
      // A known flag at the end of the line lacks its value.
      {{"--listen"}, "--listen needs a value"},
      {{"--data"}, "--data needs a value"},
      {{"--data", ""}, "--data needs a folder"},
      {{"--listen", "127.0.0.1"}, "--listen wants HOST:PORT, got 127.0.0.1"},
  };
  for (const auto& c : cases) {
    ServiceOptions options;
    std::string error;
    bool help = false;
    EXPECT_FALSE(ParseOptions(c.args, &options, &error, &help)) << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
  }
}

TEST(ServiceOptionsTest, TakesValuesInBothSpellingsAndTheSwitchesAlone) {
  ServiceOptions options;
  std::string error;
  bool help = false;
  ASSERT_TRUE(ParseOptions({"--listen", "127.0.0.1:0", "--data=/srv/cloud", "--tls",
                            "--insecure-no-auth", "--threads", "4"},
                           &options, &error, &help))
      << error;
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.data_dir, "/srv/cloud");
  EXPECT_TRUE(options.tls);
  EXPECT_TRUE(options.insecure_no_auth);
  EXPECT_EQ(options.threads, 4u);
  EXPECT_FALSE(help);
}

}  // namespace
}  // namespace zelt::cloudd
