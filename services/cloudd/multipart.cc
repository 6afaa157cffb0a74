#include "services/cloudd/multipart.h"

#include <vector>

#include "services/cloudd/http_parser.h"

namespace zelt::cloudd {
namespace {

constexpr size_t kMaxPartHead = 8 * 1024;

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a Content-Disposition value: name=value pairs after the first ";",
// values bare or quoted (with backslash escapes).
void ReadDisposition(std::string_view value, PartHead* head) {
  size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    size_t eq = value.find('=', pos);
    if (eq == std::string_view::npos) return;
    std::string key(TrimSpace(value.substr(pos, eq - pos)));
    pos = eq + 1;
    std::string text;
    if (pos < value.size() && value[pos] == '"') {
      ++pos;
      while (pos < value.size() && value[pos] != '"') {
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        text.push_back(value[pos++]);
      }
      pos = value.find(';', pos);
    } else {
      size_t semi = value.find(';', pos);
      text.assign(TrimSpace(value.substr(pos, semi - pos)));
      pos = semi;
    }
    if (EqualsNoCase(key, "name")) {
      head->name = std::move(text);
    } else if (EqualsNoCase(key, "filename")) {
      head->filename = std::move(text);
    }
  }
}

}  // namespace

MultipartReader::MultipartReader(std::string_view boundary, Sink sink)
    : delimiter_("\r\n--" + std::string(boundary)), sink_(std::move(sink)) {
  // The first delimiter has no line end before it; one is supplied so every delimiter looks
  // the same.
  pending_ = "\r\n";
}

bool MultipartReader::Feed(std::string_view bytes) {
  if (phase_ == Phase::kBroken) return false;
  if (phase_ == Phase::kEpilogue) return true;
  pending_.append(bytes);
  if (!Run()) phase_ = Phase::kBroken;
  return phase_ != Phase::kBroken;
}

bool MultipartReader::ParseHead(std::string_view head) {
  PartHead part;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    if (EqualsNoCase(TrimSpace(line.substr(0, colon)), "Content-Disposition")) {
      ReadDisposition(line.substr(colon + 1), &part);
    }
  }
  wanted_ = sink_.begin(part);
  return true;
}

bool MultipartReader::Run() {
  const size_t keep = delimiter_.size() - 1;  // a delimiter may start in the last bytes
  for (;;) {
    switch (phase_) {
      case Phase::kPreamble: {
        size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          if (pending_.size() > keep) pending_.erase(0, pending_.size() - keep);
          return true;
        }
        pending_.erase(0, at + delimiter_.size());
        phase_ = Phase::kAfterDelimiter;
        break;
      }
      case Phase::kAfterDelimiter: {
        if (pending_.size() < 2) return true;
        if (pending_.compare(0, 2, "--") == 0) {
          phase_ = Phase::kEpilogue;
          pending_.clear();
          return true;
        }
        size_t crlf = pending_.find("\r\n");
        if (crlf == std::string::npos) return pending_.size() <= 64;
        if (!TrimSpace(std::string_view(pending_).substr(0, crlf)).empty()) return false;
        pending_.erase(0, crlf + 2);
        phase_ = Phase::kHead;
        break;
      }
      case Phase::kHead: {
        size_t end;
        size_t skip;
        if (pending_.compare(0, 2, "\r\n") == 0) {
          end = 0;
          skip = 2;
        } else {
          end = pending_.find("\r\n\r\n");
          if (end == std::string::npos) return pending_.size() <= kMaxPartHead;
          skip = end + 4;
        }
        if (end > kMaxPartHead || !ParseHead(std::string_view(pending_).substr(0, end))) {
          return false;
        }
        pending_.erase(0, skip);
        phase_ = Phase::kContent;
        break;
      }
      case Phase::kContent: {
        size_t at = pending_.find(delimiter_);
        size_t take = at != std::string::npos  ? at
                      : pending_.size() > keep ? pending_.size() - keep
                                               : 0;
        if (take > 0 && wanted_ && !sink_.data(std::string_view(pending_).substr(0, take))) {
          return false;
        }
        if (at == std::string::npos) {
          pending_.erase(0, take);
          return true;
        }
        if (wanted_) sink_.end();
        wanted_ = false;
        pending_.erase(0, at + delimiter_.size());
        phase_ = Phase::kAfterDelimiter;
        break;
      }
      case Phase::kEpilogue:
        pending_.clear();
        return true;
      case Phase::kBroken:
        return false;
    }
  }
}

}  // namespace zelt::cloudd
