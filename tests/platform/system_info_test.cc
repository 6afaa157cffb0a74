#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "tests/support/fresh_places.h"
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

TEST_F(SystemInfoTest, LibraryVersionFromExportOrFileName) {
  std::string bin = zelt::test::BinDir();
  EXPECT_EQ(LibraryVersion(bin + "/libzelt_dllversion_fixture.so"), (6u << 16) | 10u);
  EXPECT_EQ(LibraryVersion(bin + "/libzelt_soname_fixture.so"), (7u << 16) | 3u);
}

// A fake /sys with a SATA disk, a removable USB stick and a USB hard disk that reports fixed.
TEST_F(SystemInfoTest, DiskKindFromSysfs) {
  namespace fs = std::filesystem;
  std::string root = zelt::test::MakeTempDir("disks");
  std::string sys = root + "/sys";
  const struct {
    const char* name;
    const char* device_path;  // below sys/devices
    const char* removable;
    int kind;
  } disks[] = {
      {"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "0", 0},
      {"sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/block/sdb", "1", 1},
      {"sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/block/sdc", "0", 1},
  };
  fs::create_directories(sys + "/class/block");
  std::string mounts = "proc /proc proc rw 0 0\n";
  for (const auto& d : disks) {
    std::string disk = sys + "/devices/" + d.device_path;
    std::string part = disk + "/" + d.name + "1";
    fs::create_directories(part);
    zelt::test::WriteFile(disk + "/removable", std::string(d.removable) + "\n");
    zelt::test::WriteFile(part + "/partition", "1\n");
    fs::create_symlink(part, sys + "/class/block/" + d.name + "1");
    std::string point = root + "/mnt_" + d.name;
    fs::create_directories(point + "/inner");
    mounts += "/dev/" + std::string(d.name) + "1 " + point + " ext4 rw 0 0\n";
  }
  fs::create_directories(root + "/mnt_net");
  fs::create_directories(root + "/mnt_tmp");
  mounts += "server:/export " + root + "/mnt_net nfs4 rw 0 0\n";
  mounts += "tmpfs " + root + "/mnt_tmp tmpfs rw 0 0\n";
  for (const auto& d : disks)
    EXPECT_EQ(DiskKindIn(root + "/mnt_" + d.name + "/inner", mounts, sys), d.kind) << d.name;
  EXPECT_EQ(DiskKindIn(root + "/mnt_net", mounts, sys), 2);
  EXPECT_EQ(DiskKindIn(root + "/mnt_tmp", mounts, sys), 3);
  EXPECT_EQ(DiskKindIn(root + "/missing", mounts, sys), 3);
}

}  // namespace
