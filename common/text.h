// Text helpers: code-page conversions, splitting, trimming, replacing, JSON-style escapes and
// the size and time display texts. Stateless free functions; every thread may call them
// (CreateRanNum reseeds the process-wide rand() generator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Conversions. "ANSI" is the process's locale code set (or $ZELT_ANSI_CODEPAGE); unmappable
// characters become "?", invalid UTF-8 becomes U+FFFD; input after an embedded NUL is dropped.
std::string ws2s(const std::wstring& ws);
std::wstring s2ws(const std::string& s);
std::wstring utf82unicode(const std::string& s);
std::string unicode2utf8(const std::wstring& ws);
std::string utf82gbk(const std::string& s);

// Tokenise at any character of `delims`; runs of delimiters make no empty fields.
std::vector<std::string> split(const std::string& str, const char* delims);
std::vector<std::wstring> wsplit(const std::wstring& str, const wchar_t* delims);

// Removes leading and trailing `c` from `str` in place; returns the result.
std::wstring trim(std::wstring& str, char c);

// Replaces every occurrence in place, never rescanning inserted text; returns the result.
// An empty search text leaves the text unchanged.
std::string replace(std::string& str, const char* search, const char* replacement);
std::wstring wreplace(std::wstring& str, const wchar_t* search, const wchar_t* replacement);

// JSON-style escaping of a wide text into narrow text ("\u4e2d", "\/", ...), and back.
std::string chin2unicode(const std::wstring& ws);
std::wstring UnicodeToChinese(std::string s);

// "1.50 KB" (empty from 2^50 bytes on) and "1.50KB" (up to "YB").
std::wstring space2str(double size);
std::wstring GetFormatSize(double size);

// Times are seconds since 1970 UTC shown in the process's local time zone.
std::wstring GetFormatTime(std::int64_t t);  // "12秒前" ... or "2024-03-01 08:00:00"
std::wstring GetFormatTime2(std::int64_t t, bool chinese);  // "2024年03月01日 08:00:00" / "-" form
std::wstring GetFormatTime3(std::int64_t t);                // "2024年03月01日"
std::wstring GetFormatTime4(std::int64_t t);                // "2024_03"
int GetNowHourTime(std::int64_t t);                         // local hour 0-23

// `count` random letters and digits; the generator is reseeded with the time in seconds.
std::wstring CreateRanNum(int count);

namespace zelt::common {
// GetFormatTime with an explicit "now", so the age thresholds can be checked exactly.
std::wstring FormatTimeAt(std::int64_t t, std::int64_t now);
}  // namespace zelt::common
