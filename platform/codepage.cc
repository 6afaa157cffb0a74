#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelt::platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsUtf8Name(const std::string& name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_')
      n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return n == "utf8";
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// RAII for one iconv descriptor; conversions are one-shot so each call opens its own.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::wstring Utf8ToWide(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len;
    char32_t cp;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char c = s[i + k];
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement per maximal invalid prefix, then resume at the offending byte.
      out.push_back(kReplacement);
      i += (k > 1 && k < len) ? k : 1;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    auto cp = static_cast<char32_t>(w);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    AppendUtf8(out, cp);
  }
  return out;
}

std::string AnsiCodeSet() {
  if (const char* v = std::getenv("ZELT_ANSI_CODEPAGE"); v && *v) return v;
  // The code set of the user's locale (LC_ALL / LC_CTYPE / LANG), whether or not the program
  // called setlocale; looked up once because newlocale reads the locale files.
  static const std::string from_environment = [] {
    std::string cs;
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
      if (const char* name = nl_langinfo_l(CODESET, loc)) cs = name;
      freelocale(loc);
    }
    if (cs.empty()) {
      const char* name = nl_langinfo(CODESET);
      cs = name ? name : "";
    }
    // The "C" locale reports ANSI_X3.4-1968; treat an unset locale as UTF-8 like a desktop.
    if (cs.empty() || cs == "ANSI_X3.4-1968") cs = "UTF-8";
    return cs;
  }();
  return from_environment;
}

std::string WideToAnsi(const std::wstring& text) {
  std::string cs = AnsiCodeSet();
  if (IsUtf8Name(cs)) return WideToUtf8(text);
  Iconv cd(cs.c_str(), "WCHAR_T");
  if (!cd.ok()) return WideToUtf8(text);
  std::string out;
  char buf[64];
  for (wchar_t w : text) {
    wchar_t one = w;
    char* in = reinterpret_cast<char*>(&one);
    size_t in_left = sizeof one;
    char* o = buf;
    size_t o_left = sizeof buf;
    if (iconv(cd.get(), &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) {
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
      out.push_back('?');
      continue;
    }
    out.append(buf, o);
  }
  char* o = buf;
  size_t o_left = sizeof buf;
  iconv(cd.get(), nullptr, nullptr, &o, &o_left);
  out.append(buf, o);
  return out;
}

std::wstring AnsiToWide(const std::string& bytes) {
  std::string cs = AnsiCodeSet();
  if (IsUtf8Name(cs)) return Utf8ToWide(bytes);
  Iconv cd("WCHAR_T", cs.c_str());
  if (!cd.ok()) return Utf8ToWide(bytes);
  std::wstring out;
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  wchar_t buf[256];
  while (in_left > 0) {
    char* o = reinterpret_cast<char*>(buf);
    size_t o_left = sizeof buf;
    size_t r = iconv(cd.get(), &in, &in_left, &o, &o_left);
    out.append(buf, reinterpret_cast<wchar_t*>(o) - buf);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated): replace one byte and go on.
      out.push_back(kReplacement);
      ++in;
      --in_left;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace zelt::platform
