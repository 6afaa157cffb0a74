#include <gtest/gtest.h>

#include "platform/network.h"
#include "tests/support/udp_responder.h"

namespace {

using namespace zelt::platform;

TEST(NetworkFactsTest, AdaptersExcludeLoopbackAndAlwaysHaveAnAddress) {
  for (const auto& a : ListAdapters()) {
    EXPECT_NE(a.name, "lo");
    EXPECT_FALSE(a.addresses.empty()) << a.name;
    EXPECT_FALSE(a.gateway.empty()) << a.name;
    for (const auto& addr : a.addresses) EXPECT_FALSE(addr.mask.empty());
  }
  EXPECT_FALSE(HostName().empty());
  EXPECT_EQ(ResolveIPv4("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(ResolveIPv4("").empty());
}

TEST(NetworkFactsTest, UdpExchangeAnswerAndSilence) {
  zelt::test::UdpResponder echo([](const std::string& in) { return "re:" + in; });
  std::string answer;
  EXPECT_EQ(UdpExchange("127.0.0.1", echo.port(), "ping", 2000, 48, &answer),
            UdpExchangeResult::kAnswered);
  EXPECT_EQ(answer, "re:ping");
  EXPECT_EQ(UdpExchange("127.0.0.1", echo.port(), "0123456789", 2000, 5, &answer),
            UdpExchangeResult::kAnswered);
  EXPECT_EQ(answer, "re:01");  // cut to the asked size

  zelt::test::UdpResponder silent([](const std::string&) { return std::nullopt; });
  EXPECT_EQ(UdpExchange("127.0.0.1", silent.port(), "ping", 200, 48, &answer),
            UdpExchangeResult::kNoAnswer);
  EXPECT_EQ(UdpExchange("127.0.0.1", 0, "ping", 200, 48, &answer), UdpExchangeResult::kNotSent);
}

}  // namespace
