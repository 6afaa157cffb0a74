// libFuzzer target of what zelt-cloudd reads from a client before any handler runs, and of the
// JSON bodies and access tokens it then reads: request heads and their framing, chunked and
// multipart bodies fed in arbitrary chunks, queries, Range headers, tunnel uploads and tokens.
// Built by services/cloudd/fuzz/build.sh with clang -fsanitize=fuzzer,address,undefined. The
// first byte picks the parser and the chunk size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/cloudd/http_parser.h"
#include "services/cloudd/json_answers.h"
#include "services/cloudd/multipart.h"
#include "services/cloudd/query.h"
#include "services/token/access_token.h"

namespace {

using namespace zelt::cloudd;

void Head(std::string_view in, size_t chunk) {
  HeadLimits limits;
  limits.max_bytes = 4096;
  limits.max_headers = 32;
  RequestHead head;
  size_t scanned = 0, consumed = 0;
  int status = 0;
  // Fed growing prefixes, as a slow client delivers them; the outcome never depends on the
  // split.
  ParseState st = ParseState::kNeedMore;
  for (size_t n = chunk; st == ParseState::kNeedMore; n += chunk) {
    head = RequestHead();
    st = ParseRequestHead(in.substr(0, std::min(n, in.size())), limits, &scanned, &head, &consumed,
                          &status);
    if (n >= in.size()) break;
  }
  RequestHead whole;
  size_t scanned2 = 0, consumed2 = 0;
  int status2 = 0;
  if (ParseRequestHead(in, limits, &scanned2, &whole, &consumed2, &status2) != st) {
    __builtin_trap();
  }
  if (st == ParseState::kDone) {
    if (consumed > in.size() || consumed != consumed2) __builtin_trap();
    BodyFraming framing;
    ReadFraming(head, &framing, &status);
    std::string path, query;
    SplitTarget(head.target, &path, &query);
    if (auto values = ParseQuery(query)) {
      for (const auto& [name, value] : *values) CheckText(name), CheckText(value);
    }
    if (const std::string* range = head.Find("Range")) {
      uint64_t first = 0, last = 0;
      if (ParseRange(*range, 1000, &first, &last) == RangeResult::kPart &&
          (first > last || last >= 1000)) {
        __builtin_trap();
      }
    }
  }
}

void Chunked(std::string_view in, size_t chunk) {
  ChunkedDecoder decoder(1 << 16, HeadLimits{1024, 8});
  uint64_t delivered = 0;
  for (size_t pos = 0; pos < in.size(); pos += chunk) {
    size_t used = 0;
    int status = 0;
    std::string_view piece = in.substr(pos, chunk);
    ParseState st = decoder.Feed(piece, &used, &status,
                                 [&](std::string_view data) { delivered += data.size(); });
    if (used > piece.size()) __builtin_trap();
    if (st != ParseState::kNeedMore) break;
    if (used < piece.size()) break;
  }
  if (delivered > (1 << 16)) __builtin_trap();
}

void Multipart(std::string_view in, size_t chunk) {
  MultipartReader::Sink sink;
  sink.begin = [](const PartHead& part) { return part.name == "file"; };
  sink.data = [](std::string_view) { return true; };
  sink.end = [] {};
  MultipartReader reader("b0undary", sink);
  for (size_t pos = 0; pos < in.size(); pos += chunk) {
    if (!reader.Feed(in.substr(pos, chunk))) return;
  }
  reader.Finish();
}

void JsonAndToken(std::string_view in) {
  Json::Value doc;
  if (ParseJsonInput(in, JsonLimits(), &doc) && doc.isArray()) {
    for (Json::ArrayIndex i = 0; i < doc.size() && i < kMaxTunnelsPerUpload; ++i) {
      TunnelRecord t;
      std::string why;
      ReadTunnel(doc[i], &t, &why);
    }
  }
  static const auto key = zelt::token::SigningKey::Generate();
  static const auto verify = zelt::token::VerifyKey::FromPem(key->PublicKeyPem(), nullptr);
  if (verify->Verify(in, 1'800'000'000)) __builtin_trap();  // nothing unsigned gets through
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t chunk = 1 + (data[0] >> 2);
  switch (data[0] & 3) {
    case 0:
      Head(in, chunk);
      break;
    case 1:
      Chunked(in, chunk);
      break;
    case 2:
      Multipart(in, chunk);
      break;
    case 3:
      JsonAndToken(in);
      break;
  }
  return 0;
}
