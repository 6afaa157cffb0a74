// The URL builder of cloud requests: every piece of text is encoded, the fixed parts are not.
#include "common/cloud_url.h"

#include <gtest/gtest.h>

namespace {

using zelt::common::CloudUrl;
using zelt::common::EncodeUrlComponent;

TEST(CloudUrlTest, EncodesEverythingButTheUnreservedCharacters) {
  struct Case {
    std::wstring in;
    std::string out;
  } cases[] = {
      {L"", ""},
      {L"AZaz09-._~", "AZaz09-._~"},
      {L"a&b", "a%26b"},
      {L"g#1", "g%231"},
      {L"q?x=y", "q%3Fx%3Dy"},
      {L"two words", "two%20words"},
      {L"a/b", "a%2Fb"},
      {L"100%", "100%25"},
      {L"a+b", "a%2Bb"},
      {L"研发部", "%E7%A0%94%E5%8F%91%E9%83%A8"},
      {L"é:;@,", "%C3%A9%3A%3B%40%2C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(EncodeUrlComponent(c.in), c.out);
  }
}

TEST(CloudUrlTest, BuildsPathSegmentsAndQueries) {
  EXPECT_EQ(CloudUrl(L"http://h:1", L"/zelt/rds/app/config/download")
                .Query(L"groupName", L"a&b c")
                .Query(L"appName", L"计")
                .str(),
            L"http://h:1/zelt/rds/app/config/download?groupName=a%26b%20c&appName=%E8%AE%A1");
  EXPECT_EQ(CloudUrl(L"http://h:1", L"/zelt/rds/api/app/list").Segment(L"g/1#").str(),
            L"http://h:1/zelt/rds/api/app/list/g%2F1%23");
  EXPECT_EQ(CloudUrl(L"http://h:1", L"/x").Query(L"appId", std::int64_t{42}).str(),
            L"http://h:1/x?appId=42");
}

}  // namespace
