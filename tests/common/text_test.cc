#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <cwctype>

#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace {

using SizeTextTest = zelt::test::FreshPlaces;
using TimeTextTest = zelt::test::FreshPlaces;
using TrimTest = zelt::test::FreshPlaces;
using SplitTest = zelt::test::FreshPlaces;
using ReplaceTest = zelt::test::FreshPlaces;
using EscapeTest = zelt::test::FreshPlaces;
using ConversionTest = zelt::test::FreshPlaces;
using RandomTextTest = zelt::test::FreshPlaces;

using zelt::test::SetEnv;

void UseTimeZone(const char* tz) {
  SetEnv("TZ", tz);
  tzset();
}

TEST_F(SizeTextTest, WithSpace) {
  const struct {
    double bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 B"},
      {1023, L"1023 B"},
      {1023.9, L"1023 B"},
      {1024, L"1.00 KB"},
      {1536, L"1.50 KB"},
      {1048575, L"1024.00 KB"},
      {1048576, L"1.00 MB"},
      {1073741824.0 * 1.125, L"1.13 GB"},  // half away from zero
      {1099511627776.0, L"1.00 TB"},
      {1125899906842623.0, L"1024.00 TB"},
      {1125899906842624.0, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(space2str(c.bytes), c.text) << c.bytes;
}

TEST_F(SizeTextTest, WithoutSpace) {
  const double kYB = std::pow(1024.0, 8);
  const struct {
    double bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0B"},
      {512, L"512B"},
      {1023, L"1023B"},
      {1024, L"1.00KB"},
      {1536, L"1.50KB"},
      {1048575, L"1024.00KB"},
      {1048576, L"1.00MB"},
      {std::pow(1024.0, 5) * 2.5, L"2.50PB"},
      {kYB, L"1.00YB"},
      // Beyond the unit table the value stays in YB.
      {kYB * 1024, L"1024.00YB"},
      {kYB * 1024 * 1024, L"1048576.00YB"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFormatSize(c.bytes), c.text) << c.bytes;
}

TEST_F(SizeTextTest, HugeValuesStayWithin63Units) {
  EXPECT_LE(GetFormatSize(1e300).size(), 63u);
  EXPECT_EQ(GetFormatSize(-5), L"-5B");
  EXPECT_EQ(GetFormatSize(std::nan("")), L"0B");
}

TEST_F(TimeTextTest, RelativeAge) {
  UseTimeZone("UTC");
  const std::int64_t now = 1709280000;  // 2024-03-01 08:00:00 UTC
  const struct {
    std::int64_t age;
    const wchar_t* text;
  } cases[] = {
      {0, L"0秒前"},
      {60, L"60秒前"},
      {61, L"1分钟前"},
      {3599, L"59分钟前"},
      {3600, L"1小时前"},
      {86399, L"23小时前"},
      {86400, L"1天前"},
      {259199, L"2天前"},
      {259200, L"2024-02-27 08:00:00"},
      {-1, L"2024-03-01 08:00:01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zelt::common::FormatTimeAt(now - c.age, now), c.text) << c.age;
}

TEST_F(TimeTextTest, AbsoluteForms) {
  UseTimeZone("UTC");
  const std::int64_t t = 1709280005;  // 2024-03-01 08:00:05 UTC
  EXPECT_EQ(GetFormatTime2(t, true), L"2024年03月01日 08:00:05");
  EXPECT_EQ(GetFormatTime2(t, false), L"2024-03-01 08:00:05");
  EXPECT_EQ(GetFormatTime3(t), L"2024年03月01日");
  EXPECT_EQ(GetFormatTime4(t), L"2024_03");
  EXPECT_EQ(GetNowHourTime(t), 8);
  EXPECT_EQ(GetFormatTime(t + 1000000000), L"2055-11-08 09:46:45");  // future: absolute
}

TEST_F(TimeTextTest, FollowsTheProcessTimeZone) {
  UseTimeZone("CST-8");
  const std::int64_t t = 1709280005;
  EXPECT_EQ(GetFormatTime2(t, false), L"2024-03-01 16:00:05");
  EXPECT_EQ(GetNowHourTime(t), 16);
  EXPECT_EQ(GetFormatTime4(1709240000), L"2024_03");  // 2024-02-29 21:53 UTC, March in +8
}

TEST_F(TrimTest, RemovesOnlyTheOuterCharacter) {
  const struct {
    const wchar_t* in;
    char c;
    const wchar_t* out;
  } cases[] = {
      {L"  ab  ", ' ', L"ab"}, {L"a b", ' ', L"a b"},     {L"    ", ' ', L""},
      {L"", ' ', L""},         {L"xxaxbxx", 'x', L"axb"}, {L"\tab ", ' ', L"\tab"},
  };
  for (const auto& c : cases) {
    std::wstring s = c.in;
    EXPECT_EQ(trim(s, c.c), c.out) << c.in;
    EXPECT_EQ(s, c.out) << "in place: " << c.in;
  }
}

TEST_F(SplitTest, RunsOfDelimitersMakeNoEmptyFields) {
  const struct {
    std::string in;
    const char* delims;
    std::vector<std::string> out;
  } cases[] = {
      {"a,,b,", ",", {"a", "b"}},       {",,", ",", {}},      {"", ",", {}},
      {"a b;c", " ;", {"a", "b", "c"}}, {"abc", "", {"abc"}},
  };
  for (auto c : cases) EXPECT_EQ(split(c.in, c.delims), c.out) << c.in;
  std::wstring w = L"|中|文||";
  EXPECT_EQ(wsplit(w, L"|"), (std::vector<std::wstring>{L"中", L"文"}));
}

TEST_F(ReplaceTest, InsertedTextIsNeverRescanned) {
  const struct {
    std::string in;
    const char* search;
    const char* with;
    std::string out;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},    {"abcb", "b", "", "ac"},
      {"a.b.c", ".", "..", "a..b..c"}, {"abc", "", "x", "abc"},  // empty search: unchanged
      {"abc", "", "", "abc"},          {"abc", "zz", "y", "abc"},
  };
  for (auto c : cases) {
    std::string s = c.in;
    EXPECT_EQ(replace(s, c.search, c.with), c.out) << c.in << " " << c.search;
    EXPECT_EQ(s, c.out);
  }
  std::wstring w = L"中中";
  EXPECT_EQ(wreplace(w, L"中", L"中文"), L"中文中文");
  EXPECT_EQ(wreplace(w, L"", L""), L"中文中文");
}

TEST_F(EscapeTest, Chin2Unicode) {
  const struct {
    std::wstring in;
    std::string out;
  } cases[] = {
      {L"\u4e2d", "\\u4e2d"},
      {L"/", "\\/"},
      {std::wstring(1, 0x80), "\x80"},
      {std::wstring(1, 0x81), "\\u0081"},
      {L"\"\\\b\t\n\f\r", "\\\"\\\\\\b\\t\\n\\f\\r"},
      {L"Ab1 ", "Ab1 "},
      {std::wstring(1, 0x1F600), "\\ud83d\\ude00"},
  };
  for (const auto& c : cases) EXPECT_EQ(chin2unicode(c.in), c.out);
}

TEST_F(EscapeTest, UnicodeToChinese) {
  const struct {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"\\u4e2d", L"\u4e2d"},
      {"a\\U4E2Db", L"a\u4e2db"},
      {"\\u0041", L"\\u0041"},  // ASCII escapes stay literal
      {"u4e2d", L"u4e2d"},      // no backslash before it
      {"\\ud83d\\ude00", std::wstring(1, 0x1F600)},
      {"\\uzz", L"\\uzz"},
      {"\\u4e", L"\\u4e"},
      {"\xE4", std::wstring(1, 0xFFE4)},  // bytes taken as signed
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeToChinese(c.in), c.out) << c.in;
  std::wstring mixed = L"登录 ok 中文/\U0001F600";
  EXPECT_EQ(UnicodeToChinese(chin2unicode(mixed)), L"登录 ok 中文\\/\U0001F600");
}

TEST_F(ConversionTest, Utf8) {
  EXPECT_EQ(utf82unicode("\xE4\xB8\xAD\xE6\x96\x87"), L"中文");
  EXPECT_EQ(unicode2utf8(L"中文"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(unicode2utf8(std::wstring(1, 0x1F600)), "\xF0\x9F\x98\x80");
  const struct {
    std::string in;
    std::wstring out;
  } invalid[] = {
      {"\xFF", L"\uFFFD"},
      {"a\xE4\xB8", L"a\uFFFD"},
      {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {std::string("ab\0cd", 5), L"ab"},
  };
  for (const auto& c : invalid) EXPECT_EQ(utf82unicode(c.in), c.out);
  EXPECT_EQ(unicode2utf8(std::wstring(1, 0xD800)), "\xEF\xBF\xBD");
}

TEST_F(ConversionTest, AnsiCodePageFollowsTheOverride) {
  SetEnv("ZELT_ANSI_CODEPAGE", "GBK");
  EXPECT_EQ(ws2s(L"中文a"),
            "\xD6\xD0\xCE\xC4"
            "a");
  EXPECT_EQ(s2ws("\xD6\xD0\xCE\xC4"), L"中文");
  EXPECT_EQ(ws2s(L"\u0E01x"), "?x");  // Thai has no GBK form
  EXPECT_EQ(utf82gbk("\xE4\xB8\xAD"), "\xD6\xD0");
  EXPECT_EQ(s2ws("\xD6"), L"\uFFFD");
  SetEnv("ZELT_ANSI_CODEPAGE", "UTF-8");
  EXPECT_EQ(ws2s(L"中"), "\xE4\xB8\xAD");
  EXPECT_EQ(s2ws("\xE4\xB8\xAD"), L"中");
}

TEST_F(RandomTextTest, LettersAndDigitsOnly) {
  EXPECT_EQ(CreateRanNum(0), L"");
  EXPECT_EQ(CreateRanNum(-3), L"");
  std::wstring s = CreateRanNum(200);
  ASSERT_EQ(s.size(), 200u);
  for (wchar_t c : s)
    EXPECT_TRUE((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'));
}

}  // namespace
