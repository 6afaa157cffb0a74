// The server library's own values for the shared foundation.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ctime>

#include "common/hashing.h"
#include "common/identity.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/registry.h"
#include "common/text.h"
#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace {

using ServerFoundationTest = zelt::test::FreshPlaces;

using zelt::test::ReadFile;
using zelt::test::SetEnv;

TEST_F(ServerFoundationTest, LogFileIsNamedForTheServer) {
  SetEnv("TZ", "UTC");
  tzset();
  zelt::common::WriteLogEntryAt("entry\n", 1709280000);  // March 2024
  EXPECT_EQ(ReadFile(appdata_ + "/ZELT-RDS/Log/zelt_server_2024_03.log"), "entry\r\n");
  EXPECT_NE(zelt::common::LogFilePath(std::time(nullptr)).find(L"/Log/zelt_server_"),
            std::wstring::npos);
}

TEST_F(ServerFoundationTest, RandomPortsComeFrom18000To18999) {
  EXPECT_TRUE(zelt::common::kIsServerLib);
  int port = CreateRandomPort();
  EXPECT_GE(port, 18000);
  EXPECT_LE(port, 18999);
}

TEST_F(ServerFoundationTest, AccountDigestAgreesWithTheClient) {
  EXPECT_EQ(CreateMd5ByAccount("abc"), L"90015098");
  std::string account(100, 'a');
  EXPECT_EQ(CreateMd5ByAccount(account), MD5(account.c_str()).substr(0, 8));
}

TEST_F(ServerFoundationTest, AllSonDeleteNeedsFullAccess) {
  DWORD one = 1;
  ASSERT_TRUE(RegWrite(HKEY_LOCAL_MACHINE, L"Software\\Srv\\Sub", REG_DWORD, L"v",
                       reinterpret_cast<BYTE*>(&one), sizeof one));
  EXPECT_FALSE(RegAllSonDelete(HKEY_LOCAL_MACHINE, L"Software\\Missing"));
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  EXPECT_FALSE(RegAllSonDelete(HKEY_LOCAL_MACHINE, L"Software\\Srv"));
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", nullptr);
  EXPECT_TRUE(RegAllSonDelete(HKEY_LOCAL_MACHINE, L"Software\\Srv"));
  DWORD type, value, size = sizeof value;
  EXPECT_FALSE(RegRead(HKEY_LOCAL_MACHINE, L"Software\\Srv\\Sub", &type, L"v",
                       reinterpret_cast<BYTE*>(&value), &size));
}

TEST_F(ServerFoundationTest, ClientOnlyAddressHelpersAreLeftOut) {
  // Mangled names of GetLANIP(), GetLANIP2(bool), isValidIP(const std::string&), GetNetMsg().
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_Z8GetLANIPB5cxx11v"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_Z9GetLANIP2B5cxx11b"), nullptr);
  EXPECT_EQ(
      dlsym(RTLD_DEFAULT, "_Z9isValidIPRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
      nullptr);
  EXPECT_NE(dlsym(RTLD_DEFAULT, "_Z9GetNetMsgB5cxx11v"), nullptr);
}

}  // namespace
