// Peer names on the tunnel service, made and read back.
#include "common/peer_name.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerNameTest, MadeAndReadBack) {
  struct Case {
    std::wstring id, group, name;
  } cases[] = {
      {L"S1", L"g", L"_DEV_S1@g"},
      {L"", L"g", L"_DEV_@g"},
      {L"主机", L"研发部", L"_DEV_主机@研发部"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelt::common::PeerName(c.id, c.group), c.name);
    std::wstring id = L"unchanged";
    EXPECT_TRUE(zelt::common::PeerIdOf(c.name, &id));
    EXPECT_EQ(id, c.id);
  }
  for (const wchar_t* other : {L"S1@g", L"_DEV_S1", L"_dev_S1@g", L""}) {
    std::wstring id = L"unchanged";
    EXPECT_FALSE(zelt::common::PeerIdOf(other, &id)) << other;
    EXPECT_EQ(id, L"unchanged");
  }
}

}  // namespace
