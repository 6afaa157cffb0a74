// Text and attribute helpers the toolkit's sources share: CDuiString's few methods, rect,
// size, number and colour parsing, and the skin fonts.

#include <cstdarg>
#include <cwchar>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// Small helpers

int CDuiString::Find(LPCTSTR what, int start) const {
  auto pos = find(what ? what : L"", static_cast<size_t>(start < 0 ? 0 : start));
  return pos == npos ? -1 : static_cast<int>(pos);
}

CDuiString CDuiString::Mid(int pos, int n) const {
  if (pos < 0 || pos >= GetLength()) return CDuiString();
  return CDuiString(substr(pos, n < 0 ? npos : static_cast<size_t>(n)));
}

// Wide printf on Linux reads %s as a narrow string; DuiLib code means a wide one.
static std::wstring WideFormat(LPCTSTR fmt) {
  std::wstring out;
  for (const wchar_t* p = fmt; p && *p; ++p) {
    out += *p;
    if (*p != L'%') continue;
    if (p[1] == L'%') {
      out += *++p;
      continue;
    }
    bool longMod = false;
    while (p[1] && std::wcschr(L"-+ #0123456789.*hlLqjzt", p[1])) {
      if (p[1] == L'l') longMod = true;
      out += *++p;
    }
    if ((p[1] == L's' || p[1] == L'c') && !longMod) out += L'l';
  }
  return out;
}

int CDuiString::Format(LPCTSTR fmt, ...) {
  std::vector<wchar_t> buf(256);
  std::wstring wide = WideFormat(fmt);
  for (;;) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vswprintf(buf.data(), buf.size(), wide.c_str(), ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
      assign(buf.data(), n);
      return n;
    }
    if (buf.size() > (1u << 20)) {
      clear();
      return -1;
    }
    buf.resize(buf.size() * 4);
  }
}

QRect ToQRect(const RECT& rc) {
  return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}
RECT ToRect(const QRect& rc) {
  return {rc.left(), rc.top(), rc.left() + rc.width(), rc.top() + rc.height()};
}

static std::vector<int> ParseInts(LPCTSTR value) {
  std::vector<int> out;
  if (!value) return out;
  const wchar_t* p = value;
  while (*p) {
    wchar_t* end = nullptr;
    long v = std::wcstol(p, &end, 10);
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(static_cast<int>(v));
    p = end;
  }
  return out;
}

RECT ParseRect(LPCTSTR value) {
  auto v = ParseInts(value);
  v.resize(4, 0);
  return {v[0], v[1], v[2], v[3]};
}
SIZE ParseSize(LPCTSTR value) {
  auto v = ParseInts(value);
  v.resize(2, 0);
  return {v[0], v[1]};
}
bool ParseBool(LPCTSTR value) { return Eq(value, L"true") || Eq(value, L"1"); }
int ParseInt(LPCTSTR value) {
  return value ? static_cast<int>(std::wcstol(value, nullptr, 10)) : 0;
}

QColor ToQColor(DWORD argb) {
  return QColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
}

DWORD CRenderEngine::ParseColor(LPCTSTR value) {
  if (!value) return 0;
  while (*value == L'#' || *value == L' ') ++value;
  if (value[0] == L'0' && (value[1] == L'x' || value[1] == L'X')) value += 2;
  size_t len = std::wcslen(value);
  DWORD c = static_cast<DWORD>(std::wcstoul(value, nullptr, 16));
  if (len <= 6) c |= 0xFF000000u;
  return c;
}

std::vector<std::pair<CDuiString, CDuiString>> ParseQuotedPairs(const CDuiString& text) {
  std::vector<std::pair<CDuiString, CDuiString>> out;
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n')) ++i;
    size_t eq = text.find(L'=', i);
    if (eq == std::wstring::npos) break;
    CDuiString key(text.substr(i, eq - i));
    while (!key.empty() && key.back() == L' ') key.pop_back();
    size_t q = eq + 1;
    while (q < n && text[q] == L' ') ++q;
    if (q >= n) break;
    wchar_t quote = text[q];
    if (quote != L'\'' && quote != L'"') {
      size_t end = text.find(L' ', q);
      if (end == std::wstring::npos) end = n;
      out.emplace_back(key, CDuiString(text.substr(q, end - q)));
      i = end;
      continue;
    }
    size_t end = text.find(quote, q + 1);
    if (end == std::wstring::npos) end = n;
    out.emplace_back(key, CDuiString(text.substr(q + 1, end - q - 1)));
    i = end + 1;
  }
  return out;
}

QFont FontFor(CPaintManagerUI* pm, int id) {
  CPaintManagerUI::FontInfo fi;
  if (pm) fi = pm->GetFontInfo(id);
  QFont f(fi.name.empty() ? QStringLiteral("WenQuanYi Micro Hei") : Q(fi.name));
  f.setPixelSize(fi.size > 0 ? fi.size : 12);
  f.setBold(fi.bold);
  f.setUnderline(fi.underline);
  f.setItalic(fi.italic);
  return f;
}

}  // namespace DuiLib
