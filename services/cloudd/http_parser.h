// HTTP/1.1 request parsing of zelt-cloudd, bytes in and results out, no sockets: the request
// head with its limits, the chunked body decoder, the Range header and the multipart boundary.
// Every limit breach names the status the server answers with. Pure; any thread, one instance
// per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelt::cloudd {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison of header names and tokens.
bool EqualsNoCase(std::string_view a, std::string_view b);

struct RequestHead {
  std::string method;
  std::string target;
  int minor_version = 1;  // HTTP/1.x
  std::vector<HttpHeader> headers;

  // The first header of that name, or null.
  const std::string* Find(std::string_view name) const;
};

struct HeadLimits {
  size_t max_bytes = 16 * 1024;  // request line and headers with their line ends
  size_t max_headers = 100;
};

// What the head says about the body and the connection.
struct BodyFraming {
  bool chunked = false;
  uint64_t content_length = 0;  // when not chunked
  bool keep_alive = true;
  bool expect_continue = false;
};

enum class ParseState { kNeedMore, kDone, kError };

// Finds and parses a request head at the start of `data`. Leading empty lines are skipped.
// `*scanned` carries how far an earlier call looked (start with 0) so a head that arrives a
// byte at a time is not scanned again from the start. kDone: *consumed is the size of the head.
// kError: *status is 400 (malformed) or 431 (too many or too large headers).
ParseState ParseRequestHead(std::string_view data, const HeadLimits& limits, size_t* scanned,
                            RequestHead* head, size_t* consumed, int* status);

// Content-Length, Transfer-Encoding, Connection and Expect of a parsed head. False with
// *status 400 for a body the server cannot frame (both lengths, conflicting lengths, a
// transfer coding other than chunked).
bool ReadFraming(const RequestHead& head, BodyFraming* framing, int* status);

// Decodes a chunked body as it arrives. Data pieces go to the sink; the total is checked
// against `max_body` before a chunk's data is taken, so an oversized body is refused at its
// first oversized chunk header.
class ChunkedDecoder {
 public:
  ChunkedDecoder(uint64_t max_body, const HeadLimits& trailer_limits);

  // Consumes from `data`; `*consumed` bytes were used. kDone once the last chunk and the
  // trailers are read. kError: *status is 400 (malformed), 413 (over max_body) or 431
  // (trailers too large).
  template <typename Sink>
  ParseState Feed(std::string_view data, size_t* consumed, int* status, Sink&& sink) {
    size_t pos = 0;
    ParseState state = ParseState::kNeedMore;
    while (pos < data.size()) {
      std::string_view piece;
      state = Step(data, &pos, &piece, status);
      if (!piece.empty()) sink(piece);
      if (state != ParseState::kNeedMore) break;
    }
    *consumed = pos;
    return state;
  }

  uint64_t total() const { return total_; }

 private:
  enum class Phase { kSize, kData, kDataEnd, kTrailer, kDone };
  // One step from data[*pos]; a data piece, if any, in *piece.
  ParseState Step(std::string_view data, size_t* pos, std::string_view* piece, int* status);
  bool TakeLine(std::string_view data, size_t* pos, size_t max, std::string* line, bool* done,
                int* status, int too_long_status);

  const uint64_t max_body_;
  const HeadLimits trailer_limits_;
  Phase phase_ = Phase::kSize;
  std::string line_;
  uint64_t remaining_ = 0;  // of the current chunk's data
  uint64_t total_ = 0;
  size_t trailer_bytes_ = 0;
  size_t trailers_ = 0;
};

enum class RangeResult { kWhole, kPart, kUnsatisfiable };

// A Range header against a body of `size` bytes: one "bytes=" range gives kPart with the
// inclusive [*first, *last]; a range past the end gives kUnsatisfiable; a header of another
// unit or with several ranges is ignored (kWhole).
RangeResult ParseRange(std::string_view header, uint64_t size, uint64_t* first, uint64_t* last);

// The boundary of a multipart/form-data Content-Type, or empty when it is not one.
std::string MultipartBoundary(std::string_view content_type);

}  // namespace zelt::cloudd
