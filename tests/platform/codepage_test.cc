#include "platform/codepage.h"

#include <gtest/gtest.h>

#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace {

using CodePageTest = zelt::test::FreshPlaces;

using namespace zelt::platform;
using zelt::test::SetEnv;

TEST_F(CodePageTest, Utf8DecodingReplacesEveryBadSequence) {
  const struct {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"plain", L"plain"},
      {"\xE4\xB8\xAD", L"中"},
      {"\xF0\x9F\x98\x80", std::wstring(1, 0x1F600)},
      {"\x80", L"\uFFFD"},
      {"\xE4\xB8", L"\uFFFD"},
      {"\xE4\xB8x", L"\uFFFDx"},
      {"\xF5\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},            // overlong
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out);
}

TEST_F(CodePageTest, Utf8EncodingRoundTripsAndReplacesNonCharacters) {
  std::wstring text = L"aé中" + std::wstring(1, 0x10FFFF);
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8(std::wstring(1, 0xDC00)), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST_F(CodePageTest, AnsiCodeSetIsOverridable) {
  SetEnv("ZELT_ANSI_CODEPAGE", "GB18030");
  EXPECT_EQ(AnsiCodeSet(), "GB18030");
  EXPECT_EQ(WideToAnsi(L"中"), "\xD6\xD0");
  SetEnv("ZELT_ANSI_CODEPAGE", "ISO-8859-1");
  EXPECT_EQ(WideToAnsi(L"é中"), "\xE9?");
  EXPECT_EQ(AnsiToWide("\xE9"), L"é");
  SetEnv("ZELT_ANSI_CODEPAGE", "NO-SUCH-CODESET");
  EXPECT_EQ(WideToAnsi(L"中"), "\xE4\xB8\xAD");  // falls back to UTF-8
  SetEnv("ZELT_ANSI_CODEPAGE", nullptr);
  EXPECT_FALSE(AnsiCodeSet().empty());
}

}  // namespace
