#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "common/hashing.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/registry.h"
#include "common/settings.h"
#include "common/text.h"
#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"
#include "tests/support/udp_responder.h"

namespace {

using HashTest = zelt::test::FreshPlaces;
using Base64Test = zelt::test::FreshPlaces;
using AddressTest = zelt::test::FreshPlaces;
using IdentityTest = zelt::test::FreshPlaces;
using LogTest = zelt::test::FreshPlaces;

namespace fs = std::filesystem;
using zelt::test::ReadFile;
using zelt::test::SetEnv;

TEST_F(HashTest, Md5Digests) {
  const struct {
    const char* in;
    const wchar_t* hex;
  } cases[] = {
      {"", L"d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& c : cases) EXPECT_EQ(MD5(c.in), c.hex) << c.in;
  EXPECT_EQ(CreateMd5ByAccount("abc"), L"90015098");
}

TEST_F(HashTest, LongAccountsAreHashedWhole) {
  std::string account(100, 'a');
  EXPECT_EQ(CreateMd5ByAccount(account), MD5(account.c_str()).substr(0, 8));
  EXPECT_NE(CreateMd5ByAccount(account), CreateMd5ByAccount(account.substr(0, 63)));
}

TEST_F(HashTest, RandomDigestIsHex) {
  std::string r = getMD5Random();
  EXPECT_TRUE(std::regex_match(r, std::regex("[0-9a-f]{32}"))) << r;
}

TEST_F(Base64Test, KnownVectorsAndOneLineRoundTrip) {
  const struct {
    std::string data, text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff", 2), "AP8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.data), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.data);
  }
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string text = Base64Encode(bytes);
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(Base64Decode(text), bytes);
  std::string big(100000, 'z');
  EXPECT_EQ(Base64Decode(Base64Encode(big)), big);
  EXPECT_NO_FATAL_FAILURE(Base64Decode("@@@not base64"));
}

TEST_F(AddressTest, IsValidIP) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"192.168.1.1", true},   {"255.255.255.255", true}, {"0.0.0.0", true},    {"01.2.3.4", true},
      {"256.1.1.1", false},    {"1.2.3", false},          {"1.2.3.4.5", false}, {" 1.2.3.4", false},
      {"1.2.3.4 ", false},     {"001.2.3.4", false},      {"1.2.3.a", false},   {"", false},
      {"199.249.250.9", true}, {"1.2.3.260", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidIP(c.text), c.valid) << c.text;
}

TEST_F(AddressTest, LanAddressesComeFromRealAdapters) {
  EXPECT_TRUE(isValidIP(ws2s(GetLANIP())));
  std::string lan = ws2s(GetLANIP2(true));
  EXPECT_TRUE(isValidIP(lan)) << lan;
  std::string log = ReadFile(ws2s(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_NE(log.find(ws2s(L"本机局域网IP地址：") + lan + "\r\n\r\n"), std::string::npos);
  if (lan != "0.0.0.0") {
    EXPECT_NE(log.find(ws2s(L"IP 地址: ") + lan), std::string::npos);
  }
  std::string gateways = GetNetMsg();
  for (auto& g : split(gateways, "|")) EXPECT_TRUE(isValidIP(g)) << g;
}

TEST_F(IdentityTest, MachineFacts) {
  std::wstring guid = GetMachineGUID();
  EXPECT_TRUE(std::regex_match(ws2s(guid), std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")))
      << ws2s(guid);
  EXPECT_EQ(GetMachineGUID(), guid);
  std::string id = ReadFile("/etc/machine-id");
  if (id.size() >= 32) {
    EXPECT_EQ(ws2s(guid).substr(0, 8), id.substr(0, 8));
  }

  EXPECT_FALSE(GetDeviceName2().empty());
  EXPECT_EQ(GetDeviceName(), s2ws(GetDeviceName2()));
  EXPECT_FALSE(GetSystemPath().empty());

  EXPECT_EQ(GetLocalVer(), "");
  std::wstring version = L"1.2.3";
  ASSERT_TRUE(RegWrite(HKEY_LOCAL_MACHINE,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zelt.exe", REG_SZ,
                       L"Version", reinterpret_cast<const BYTE*>(version.c_str()),
                       (version.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(GetLocalVer(), "123");
}

TEST_F(IdentityTest, RandomPortRange) {
  int port = CreateRandomPort();
  EXPECT_GE(port, 19000);
  EXPECT_LE(port, 19999);
}

TEST_F(LogTest, EntriesOfDifferentMonthsGoToTwoFiles) {
  SetEnv("TZ", "UTC");
  tzset();
  const std::int64_t march = 1709280000, april = 1711958400;  // 2024-03-01, 2024-04-01 UTC
  zelt::common::WriteLogEntryAt("1709280000: === first === a\nb\n", march);
  zelt::common::WriteLogEntryAt("second\n", april);
  zelt::common::WriteLogEntryAt("", april);
  std::string folder = appdata_ + "/ZELT-RDS/Log/";
  EXPECT_EQ(ReadFile(folder + "zelt_client_2024_03.log"), "1709280000: === first === a\r\nb\r\n");
  EXPECT_EQ(ReadFile(folder + "zelt_client_2024_04.log"), "second\r\n");
  zelt::common::WriteLogEntryAt("third", april);
  EXPECT_EQ(ReadFile(folder + "zelt_client_2024_04.log"), "second\r\nthird");
}

TEST_F(LogTest, CreateSoftwareLogUsesThisMonth) {
  CreateSoftwareLog("now\n");
  CreateSoftwareLog("");
  std::wstring path = zelt::common::LogFilePath(std::time(nullptr));
  EXPECT_EQ(ReadFile(ws2s(path)), "now\r\n");
}

TEST_F(LogTest, UnwritableLogIsDroppedSilently) {
  zelt::test::WriteFile(appdata_ + "/notafolder", "x");
  SetEnv("ZELT_APPDATA", (appdata_ + "/notafolder").c_str());
  CreateSoftwareLog("lost\n");
  EXPECT_EQ(ReadFile(appdata_ + "/notafolder"), "x");
}

class NetworkTimeTest : public zelt::test::FreshPlaces {
 protected:
  // Points the time setting at a responder on the loopback address.
  static void UseTimeServer(std::uint16_t port) {
    std::wstring address = L"127.0.0.1:" + std::to_wstring(port);
    SetVantorConfig(L"Settings", L"NtpServer", address.c_str());
  }
};

TEST_F(NetworkTimeTest, AnswerFromTheConfiguredServer) {
  const std::uint32_t ntp_seconds = 3918240000u;  // 2024-03-01 00:00:00 UTC
  zelt::test::UdpResponder server(
      [&](const std::string&) { return zelt::test::SntpAnswer(ntp_seconds); });
  UseTimeServer(server.port());
  std::int64_t t = -1;
  EXPECT_EQ(Get_time_t(t), 1);
  EXPECT_EQ(t, 1709251200);
  ASSERT_EQ(server.requests(), 1);
  std::string request = server.last_request();
  ASSERT_EQ(request.size(), 48u);
  EXPECT_EQ(request[0], 0x1B);
  EXPECT_EQ(request.substr(1), std::string(47, '\0'));
}

TEST_F(NetworkTimeTest, NoAnswerWithinFiveSecondsGivesZero) {
  zelt::test::UdpResponder silent([](const std::string&) { return std::nullopt; });
  UseTimeServer(silent.port());
  std::int64_t t = -1;
  EXPECT_EQ(Get_time_t(t), 1);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(silent.requests(), 1);
}

TEST_F(NetworkTimeTest, ShortOrUnsendableRequests) {
  zelt::test::UdpResponder shortie([](const std::string&) { return std::string(10, 'x'); });
  UseTimeServer(shortie.port());
  std::int64_t t = -1;
  EXPECT_EQ(Get_time_t(t), 1);
  EXPECT_EQ(t, 0);
  SetVantorConfig(L"Settings", L"NtpServer", L"127.0.0.1:0");
  EXPECT_EQ(Get_time_t(t), 0);
  EXPECT_EQ(t, 0);
}

}  // namespace
