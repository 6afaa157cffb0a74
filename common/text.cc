#include "common/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/codepage.h"
#include "platform/system_info.h"

namespace {

// Formatted results are built in a 64-unit buffer on Windows: at most 63 units here too.
constexpr size_t kMaxFormatted = 63;

std::wstring Capped(std::wstring s) {
  if (s.size() > kMaxFormatted) s.resize(kMaxFormatted);
  return s;
}

template <typename... Args>
std::string Printf(const char* fmt, Args... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

template <typename Char>
std::basic_string<Char> UpToNul(const std::basic_string<Char>& s) {
  auto nul = s.find(Char(0));
  return nul == std::basic_string<Char>::npos ? s : s.substr(0, nul);
}

// A narrow byte widened the way a signed char becomes a 16-bit code unit: 0x80-0xFF give
// U+FF80-U+FFFF.
wchar_t WidenByte(char c) {
  return static_cast<wchar_t>(static_cast<std::uint16_t>(static_cast<signed char>(c)));
}

// Half away from zero to hundredths.
double RoundHundredths(double value) {
  double v = value * 100;
  double r = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
  return r / 100;
}

// "%d" of a double truncated toward zero, clamped to the int range.
int TruncToInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(x);
}

zelt::platform::LocalTimeFields Local(std::int64_t t) {
  zelt::platform::LocalTimeFields f;
  zelt::platform::ToLocalTime(t, &f);
  return f;
}

std::wstring DateTimeText(std::int64_t t) {
  auto f = Local(t);
  return Widen(
      Printf("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second));
}

template <typename String, typename Char>
std::vector<String> Tokenize(const String& str, const Char* delims) {
  std::vector<String> out;
  String set = delims ? String(delims) : String();
  typename String::size_type pos = 0;
  for (;;) {
    pos = str.find_first_not_of(set, pos);
    if (pos == String::npos) break;
    auto end = str.find_first_of(set, pos);
    out.push_back(str.substr(pos, end == String::npos ? String::npos : end - pos));
    if (end == String::npos) break;
    pos = end;
  }
  return out;
}

template <typename String, typename Char>
String ReplaceAll(String& str, const Char* search, const Char* replacement) {
  String what = search ? String(search) : String();
  String with = replacement ? String(replacement) : String();
  if (what.empty()) return str;
  typename String::size_type pos = 0;
  while ((pos = str.find(what, pos)) != String::npos) {
    str.replace(pos, what.size(), with);
    pos += with.size();
  }
  return str;
}

}  // namespace

std::string ws2s(const std::wstring& ws) { return zelt::platform::WideToAnsi(UpToNul(ws)); }

std::wstring s2ws(const std::string& s) { return zelt::platform::AnsiToWide(UpToNul(s)); }

std::wstring utf82unicode(const std::string& s) { return zelt::platform::Utf8ToWide(UpToNul(s)); }

std::string unicode2utf8(const std::wstring& ws) { return zelt::platform::WideToUtf8(UpToNul(ws)); }

std::string utf82gbk(const std::string& s) { return ws2s(utf82unicode(s)); }

std::vector<std::string> split(const std::string& str, const char* delims) {
  return Tokenize(str, delims);
}

std::vector<std::wstring> wsplit(const std::wstring& str, const wchar_t* delims) {
  return Tokenize(str, delims);
}

std::wstring trim(std::wstring& str, char c) {
  wchar_t w = WidenByte(c);
  auto last = str.find_last_not_of(w);
  if (last == std::wstring::npos) {
    str.clear();
    return str;
  }
  str.erase(last + 1);
  str.erase(0, str.find_first_not_of(w));
  return str;
}

std::string replace(std::string& str, const char* search, const char* replacement) {
  return ReplaceAll(str, search, replacement);
}

std::wstring wreplace(std::wstring& str, const wchar_t* search, const wchar_t* replacement) {
  return ReplaceAll(str, search, replacement);
}

std::string chin2unicode(const std::wstring& ws) {
  std::string out;
  auto escape = [&out](unsigned unit) { out += Printf("\\u%04x", unit); };
  for (wchar_t w : ws) {
    auto cp = static_cast<std::uint32_t>(w);
    static const struct {
      std::uint32_t unit;
      const char* text;
    } kShort[] = {{0x08, "\\b"}, {0x09, "\\t"},  {0x0A, "\\n"}, {0x0C, "\\f"},
                  {0x0D, "\\r"}, {0x22, "\\\""}, {0x2F, "\\/"}, {0x5C, "\\\\"}};
    const char* short_form = nullptr;
    for (const auto& e : kShort)
      if (e.unit == cp) short_form = e.text;
    if (short_form) {
      out += short_form;
    } else if (cp <= 0x80) {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
      escape(cp);
    } else if (cp <= 0x10FFFF) {
      // Beyond U+FFFF: a surrogate pair, as JSON writes it.
      std::uint32_t v = cp - 0x10000;
      escape(0xD800 + (v >> 10));
      escape(0xDC00 + (v & 0x3FF));
    } else {
      escape(0xFFFD);
    }
  }
  return out;
}

std::wstring UnicodeToChinese(std::string s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c == 'u' || c == 'U') && i != 0 && s[i - 1] == '\\') {
      std::string hex = s.substr(i + 1, 4);
      long value = std::strtol(hex.c_str(), nullptr, 16);
      if (value >= 0x80) {
        if (!out.empty()) out.pop_back();
        out.push_back(static_cast<wchar_t>(value));
        // An escaped surrogate pair is one code point here.
        size_t n = out.size();
        if (n >= 2 && out[n - 2] >= 0xD800 && out[n - 2] <= 0xDBFF && out[n - 1] >= 0xDC00 &&
            out[n - 1] <= 0xDFFF) {
          wchar_t cp = 0x10000 + ((out[n - 2] - 0xD800) << 10) + (out[n - 1] - 0xDC00);
          out.resize(n - 2);
          out.push_back(cp);
        }
        i += 4;
        continue;
      }
    }
    out.push_back(WidenByte(c));
  }
  return out;
}

std::wstring space2str(double size) {
  static const struct {
    double limit;
    double divisor;
    const char* unit;
  } kSteps[] = {{1048576.0, 1024.0, "KB"},
                {1073741824.0, 1048576.0, "MB"},
                {1099511627776.0, 1073741824.0, "GB"},
                {1125899906842624.0, 1099511627776.0, "TB"}};
  if (size < 1024) return Capped(Widen(Printf("%d B", TruncToInt(size))));
  for (const auto& s : kSteps)
    if (size < s.limit)
      return Capped(Widen(Printf("%.2f %s", RoundHundredths(size / s.divisor), s.unit)));
  return L"";
}

std::wstring GetFormatSize(double size) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  constexpr int kLast = sizeof kUnits / sizeof kUnits[0] - 1;
  if (!(size >= 1024)) return Capped(Widen(Printf("%d%s", TruncToInt(size), kUnits[0])));
  int unit = 0;
  // Beyond the table the value stays in "YB".
  while (size >= 1024 && unit < kLast) {
    size /= 1024;
    ++unit;
  }
  return Capped(Widen(Printf("%.2f%s", RoundHundredths(size), kUnits[unit])));
}

namespace zelt::common {

std::wstring FormatTimeAt(std::int64_t t, std::int64_t now) {
  std::wstring absolute = DateTimeText(t);
  auto e = static_cast<std::int32_t>(static_cast<std::uint32_t>(now - t));
  if (e < 0) return Capped(absolute);
  if (e <= 60) return Capped(std::to_wstring(e) + L"秒前");
  if (e < 3600) return Capped(std::to_wstring(e / 60) + L"分钟前");
  if (e < 86400) return Capped(std::to_wstring(e / 3600) + L"小时前");
  if (e < 259200) return Capped(std::to_wstring(e / 86400) + L"天前");
  return Capped(absolute);
}

}  // namespace zelt::common

std::wstring GetFormatTime(std::int64_t t) {
  return zelt::common::FormatTimeAt(t, static_cast<std::int64_t>(std::time(nullptr)));
}

std::wstring GetFormatTime2(std::int64_t t, bool chinese) {
  if (!chinese) return Capped(DateTimeText(t));
  auto f = Local(t);
  return Capped(Widen(Printf("%04d", f.year)) + L"年" + Widen(Printf("%02d", f.month)) + L"月" +
                Widen(Printf("%02d", f.day)) + L"日 " +
                Widen(Printf("%02d:%02d:%02d", f.hour, f.minute, f.second)));
}

std::wstring GetFormatTime3(std::int64_t t) {
  auto f = Local(t);
  return Capped(Widen(Printf("%04d", f.year)) + L"年" + Widen(Printf("%02d", f.month)) + L"月" +
                Widen(Printf("%02d", f.day)) + L"日");
}

std::wstring GetFormatTime4(std::int64_t t) {
  auto f = Local(t);
  return Capped(Widen(Printf("%04d_%02d", f.year, f.month)));
}

int GetNowHourTime(std::int64_t t) { return Local(t).hour; }

std::wstring CreateRanNum(int count) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::wstring out;
  for (int i = 0; i < count; ++i) {
    int r = std::rand();
    if (r % 3 == 1)
      out.push_back(static_cast<wchar_t>(L'A' + std::rand() % 26));
    else if (r % 3 == 2)
      out.push_back(static_cast<wchar_t>(L'a' + std::rand() % 26));
    else
      out.push_back(static_cast<wchar_t>(L'0' + std::rand() % 10));
  }
  return out;
}
