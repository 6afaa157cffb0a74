#include "services/cloudd/http_parser.h"

#include <algorithm>

namespace zelt::cloudd {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the head into lines (without their CR LF); false on a bare CR inside a line.
bool SplitLines(std::string_view head, std::vector<std::string_view>* lines) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) break;
    std::string_view line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return false;
    lines->push_back(line);
    pos = nl + 1;
  }
  return true;
}

bool ParseRequestLine(std::string_view line, RequestHead* head) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty()) return false;
  for (char c : target) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  if (version == "HTTP/1.1") {
    head->minor_version = 1;
  } else if (version == "HTTP/1.0") {
    head->minor_version = 0;
  } else {
    return false;
  }
  head->method.assign(method);
  head->target.assign(target);
  return true;
}

bool ParseHeaderLine(std::string_view line, HttpHeader* header) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  // A name followed by white space, or a folded line, is a smuggling vector: refused.
  if (!IsToken(name)) return false;
  std::string_view value = Trim(line.substr(colon + 1));
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  header->name.assign(name);
  header->value.assign(value);
  return true;
}

bool ParseDecimal(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 18) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

// True when the comma-separated header value holds `token`.
bool HasToken(std::string_view value, std::string_view token) {
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    if (EqualsNoCase(Trim(value.substr(pos, comma - pos)), token)) return true;
    pos = comma + 1;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

const std::string* RequestHead::Find(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsNoCase(h.name, name)) return &h.value;
  }
  return nullptr;
}

ParseState ParseRequestHead(std::string_view data, const HeadLimits& limits, size_t* scanned,
                            RequestHead* head, size_t* consumed, int* status) {
  size_t start = 0;
  while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) ++start;
  // *scanned is the start of the first line not yet seen whole.
  size_t line_start = std::max(*scanned, start);
  size_t end = std::string_view::npos;
  while (line_start < data.size()) {
    size_t nl = data.find('\n', line_start);
    if (nl == std::string_view::npos) break;
    std::string_view line = data.substr(line_start, nl - line_start);
    if (line_start > start && (line.empty() || line == "\r")) {
      end = nl + 1;
      break;
    }
    line_start = nl + 1;
  }
  if (end == std::string_view::npos) {
    *scanned = line_start;
    if (data.size() > limits.max_bytes) {
      *status = 431;
      return ParseState::kError;
    }
    return ParseState::kNeedMore;
  }
  if (end > limits.max_bytes) {
    *status = 431;
    return ParseState::kError;
  }
  std::vector<std::string_view> lines;
  *status = 400;
  if (!SplitLines(data.substr(start, end - start), &lines) || lines.size() < 2) {
    return ParseState::kError;
  }
  lines.pop_back();  // the empty line
  if (lines.size() - 1 > limits.max_headers) {
    *status = 431;
    return ParseState::kError;
  }
  *head = RequestHead();
  if (!ParseRequestLine(lines[0], head)) return ParseState::kError;
  head->headers.resize(lines.size() - 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!ParseHeaderLine(lines[i], &head->headers[i - 1])) return ParseState::kError;
  }
  *consumed = end;
  return ParseState::kDone;
}

bool ReadFraming(const RequestHead& head, BodyFraming* framing, int* status) {
  *status = 400;
  *framing = BodyFraming();
  bool has_length = false;
  bool has_coding = false;
  for (const auto& h : head.headers) {
    if (EqualsNoCase(h.name, "Content-Length")) {
      uint64_t v = 0;
      if (!ParseDecimal(h.value, &v)) return false;
      if (has_length && v != framing->content_length) return false;
      framing->content_length = v;
      has_length = true;
    } else if (EqualsNoCase(h.name, "Transfer-Encoding")) {
      // Only "chunked" alone: any other coding would have to be undone to find the body's end.
      if (has_coding || !EqualsNoCase(Trim(h.value), "chunked")) return false;
      has_coding = true;
    }
  }
  if (has_length && has_coding) return false;
  framing->chunked = has_coding;
  framing->keep_alive = head.minor_version >= 1;
  if (const std::string* c = head.Find("Connection")) {
    if (HasToken(*c, "close")) framing->keep_alive = false;
    if (HasToken(*c, "keep-alive")) framing->keep_alive = true;
  }
  if (const std::string* e = head.Find("Expect")) {
    framing->expect_continue = head.minor_version >= 1 && EqualsNoCase(Trim(*e), "100-continue");
  }
  return true;
}

ChunkedDecoder::ChunkedDecoder(uint64_t max_body, const HeadLimits& trailer_limits)
    : max_body_(max_body), trailer_limits_(trailer_limits) {}

bool ChunkedDecoder::TakeLine(std::string_view data, size_t* pos, size_t max, std::string* line,
                              bool* done, int* status, int too_long_status) {
  size_t nl = data.find('\n', *pos);
  size_t take = (nl == std::string_view::npos ? data.size() : nl) - *pos;
  if (line_.size() + take > max) {
    *status = too_long_status;
    return false;
  }
  line_.append(data.substr(*pos, take));
  *pos += take;
  *done = nl != std::string_view::npos;
  if (*done) {
    ++*pos;  // the LF
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.find('\r') != std::string::npos) {
      *status = 400;
      return false;
    }
    *line = std::move(line_);
    line_.clear();
  }
  return true;
}

ParseState ChunkedDecoder::Step(std::string_view data, size_t* pos, std::string_view* piece,
                                int* status) {
  std::string line;
  bool done = false;
  switch (phase_) {
    case Phase::kSize: {
      if (!TakeLine(data, pos, 1024, &line, &done, status, 400)) return ParseState::kError;
      if (!done) return ParseState::kNeedMore;
      std::string_view digits = line;
      digits = Trim(digits.substr(0, digits.find(';')));
      *status = 400;
      if (digits.empty() || digits.size() > 15) return ParseState::kError;
      uint64_t size = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return ParseState::kError;
        size = size * 16 + static_cast<uint64_t>(d);
      }
      if (size == 0) {
        phase_ = Phase::kTrailer;
      } else if (size > max_body_ - total_) {
        *status = 413;
        return ParseState::kError;
      } else {
        remaining_ = size;
        phase_ = Phase::kData;
      }
      return ParseState::kNeedMore;
    }
    case Phase::kData: {
      size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size() - *pos));
      *piece = data.substr(*pos, n);
      *pos += n;
      remaining_ -= n;
      total_ += n;
      if (remaining_ == 0) phase_ = Phase::kDataEnd;
      return ParseState::kNeedMore;
    }
    case Phase::kDataEnd:
      if (!TakeLine(data, pos, 2, &line, &done, status, 400)) return ParseState::kError;
      if (!done) return ParseState::kNeedMore;
      if (!line.empty()) {
        *status = 400;
        return ParseState::kError;
      }
      phase_ = Phase::kSize;
      return ParseState::kNeedMore;
    case Phase::kTrailer:
      if (!TakeLine(data, pos, trailer_limits_.max_bytes, &line, &done, status, 431)) {
        return ParseState::kError;
      }
      if (!done) return ParseState::kNeedMore;
      if (line.empty()) {
        phase_ = Phase::kDone;
        return ParseState::kDone;
      }
      trailer_bytes_ += line.size() + 2;
      if (++trailers_ > trailer_limits_.max_headers || trailer_bytes_ > trailer_limits_.max_bytes) {
        *status = 431;
        return ParseState::kError;
      }
      return ParseState::kNeedMore;
    case Phase::kDone:
      return ParseState::kDone;
  }
  return ParseState::kError;
}

RangeResult ParseRange(std::string_view header, uint64_t size, uint64_t* first, uint64_t* last) {
  header = Trim(header);
  if (header.size() < 6 || !EqualsNoCase(header.substr(0, 6), "bytes=")) return RangeResult::kWhole;
  std::string_view byte_range = Trim(header.substr(6));
  if (byte_range.find(',') != std::string_view::npos) return RangeResult::kWhole;
  size_t dash = byte_range.find('-');
  if (dash == std::string_view::npos) return RangeResult::kUnsatisfiable;
  std::string_view a = Trim(byte_range.substr(0, dash));
  std::string_view b = Trim(byte_range.substr(dash + 1));
  uint64_t from = 0, to = 0;
  if (a.empty()) {  // the last `b` bytes
    if (!ParseDecimal(b, &to) || to == 0 || size == 0) return RangeResult::kUnsatisfiable;
    *first = to >= size ? 0 : size - to;
    *last = size - 1;
    return RangeResult::kPart;
  }
  if (!ParseDecimal(a, &from) || from >= size) return RangeResult::kUnsatisfiable;
  if (b.empty()) {
    to = size - 1;
  } else if (!ParseDecimal(b, &to) || to < from) {
    return RangeResult::kUnsatisfiable;
  }
  *first = from;
  *last = std::min(to, size - 1);
  return RangeResult::kPart;
}

std::string MultipartBoundary(std::string_view content_type) {
  size_t semi = content_type.find(';');
  if (!EqualsNoCase(Trim(content_type.substr(0, semi)), "multipart/form-data")) return {};
  while (semi != std::string_view::npos) {
    size_t next = content_type.find(';', semi + 1);
    std::string_view param = Trim(content_type.substr(semi + 1, next - semi - 1));
    semi = next;
    size_t eq = param.find('=');
    if (eq == std::string_view::npos || !EqualsNoCase(Trim(param.substr(0, eq)), "boundary")) {
      continue;
    }
    std::string_view value = Trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty() || value.size() > 200) return {};
    return std::string(value);
  }
  return {};
}

}  // namespace zelt::cloudd
