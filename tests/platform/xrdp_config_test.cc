// The port in xrdp.ini: only [Globals] changes, the rest stays byte for byte, and the file is
// replaced whole with its mode kept.
#include "platform/xrdp_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace zelt::test {
namespace {

using zelt::platform::SetXrdpPortInText;

TEST(XrdpPort, ChangesOnlyTheGlobalPort) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"[Globals]\nport=3389\n[Xorg]\nport=-1\n", "[Globals]\nport=3390\n[Xorg]\nport=-1\n"},
      {"[globals]\r\n; port=1\r\nPort = tcp://.:3389\r\n",
       "[globals]\r\n; port=1\r\nPort = tcp://.:3390\r\n"},
      {"[Globals]\nport=vsock://-1:3389\n", "[Globals]\nport=vsock://-1:3390\n"},
      {"[Globals]\nport=ask\n", "[Globals]\nport=3390\n"},
      {"[Globals]\nbitmap_cache=true\n[Xvnc]\nport=-1\n",
       "[Globals]\nport=3390\nbitmap_cache=true\n[Xvnc]\nport=-1\n"},
      {"[Xorg]\nport=-1", "[Xorg]\nport=-1\n[Globals]\nport=3390\n"},
      {"", "[Globals]\nport=3390\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetXrdpPortInText(c.in, 3390), c.out) << c.in;
}

TEST(XrdpPort, FileIsReplacedWithItsMode) {
  const std::string dir = MakeTempDir("xrdp");
  const std::string path = dir + "/xrdp.ini";
  WriteFile(path, "[Globals]\nport=3389\ncrypt_level=high\n[Xorg]\nport=-1\n");
  chmod(path.c_str(), 0640);
  EXPECT_EQ(zelt::platform::ReadXrdpPort(path), 3389);
  ASSERT_TRUE(zelt::platform::WriteXrdpPort(path, 4000));
  EXPECT_EQ(ReadFile(path), "[Globals]\nport=4000\ncrypt_level=high\n[Xorg]\nport=-1\n");
  EXPECT_EQ(zelt::platform::ReadXrdpPort(path), 4000);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_FALSE(zelt::platform::WriteXrdpPort(dir + "/missing.ini", 4000));
  EXPECT_FALSE(zelt::platform::WriteXrdpPort(path, 0));
  EXPECT_EQ(zelt::platform::ReadXrdpPort(dir + "/missing.ini"), 0);
}

}  // namespace
}  // namespace zelt::test
