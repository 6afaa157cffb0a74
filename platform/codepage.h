// Conversions between wide text (one wchar_t per code point) and bytes: UTF-8 done here, other
// code sets through iconv. The "ANSI" code set is $ZELT_ANSI_CODEPAGE when set, else the
// locale's code set (nl_langinfo(CODESET)). Stateless and thread-safe.
#pragma once

#include <string>

namespace zelt::platform {

// Invalid or truncated sequences decode to U+FFFD.
std::wstring Utf8ToWide(const std::string& bytes);
// Surrogates and values beyond U+10FFFF encode as U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// The ANSI code set name, e.g. "UTF-8" or "GBK".
std::string AnsiCodeSet();
// Unmappable characters become "?".
std::string WideToAnsi(const std::wstring& text);
// Undecodable bytes become U+FFFD.
std::wstring AnsiToWide(const std::string& bytes);

}  // namespace zelt::platform
