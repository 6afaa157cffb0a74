// The request parsing of zelt-cloudd without a network: heads with their limits, body framing,
// chunked bodies, Range headers and multipart bodies, each also fed a byte at a time, as a
// slow or hostile client delivers them.

#include "services/cloudd/http_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/cloudd/multipart.h"

namespace zelt::cloudd {
namespace {

struct HeadCase {
  const char* what;
  std::string data;
  ParseState state;
  int status;  // for kError
};

std::string ManyHeaders(int n) {
  std::string s = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
  return s + "\r\n";
}

TEST(RequestHead, LimitsAndMalformedHeads) {
  HeadLimits limits;
  limits.max_bytes = 2048;
  limits.max_headers = 20;
  const HeadCase cases[] = {
      {"plain", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", ParseState::kDone, 0},
      {"leading empty lines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", ParseState::kDone, 0},
      {"bare line feeds", "GET / HTTP/1.0\nHost: x\n\n", ParseState::kDone, 0},
      {"incomplete", "GET / HTTP/1.1\r\nHost: x\r\n", ParseState::kNeedMore, 0},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", ParseState::kError, 400},
      {"other version", "GET / HTTP/2.0\r\n\r\n", ParseState::kError, 400},
      {"no colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", ParseState::kError, 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", ParseState::kError, 400},
      {"folded line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", ParseState::kError, 400},
      {"control byte", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", ParseState::kError, 400},
      {"bare CR", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", ParseState::kError, 400},
      {"space in target", "GET /a b HTTP/1.1\r\n\r\n", ParseState::kError, 400},
      {"headers at the count limit", ManyHeaders(20), ParseState::kDone, 0},
      {"one header too many", ManyHeaders(21), ParseState::kError, 431},
      {"too large, complete", "GET / HTTP/1.1\r\nA: " + std::string(3000, 'a') + "\r\n\r\n",
       ParseState::kError, 431},
      {"too large, never ending", "GET / HTTP/1.1\r\nA: " + std::string(3000, 'a'),
       ParseState::kError, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RequestHead head;
    size_t scanned = 0, consumed = 0;
    int status = 0;
    EXPECT_EQ(ParseRequestHead(c.data, limits, &scanned, &head, &consumed, &status), c.state);
    if (c.state == ParseState::kError) {
      EXPECT_EQ(status, c.status);
    }
    if (c.state == ParseState::kDone) {
      EXPECT_EQ(consumed, c.data.size());
    }

    // The same bytes one at a time: the same outcome, at the same place.
    RequestHead slow;
    size_t slow_scanned = 0, slow_consumed = 0;
    int slow_status = 0;
    ParseState st = ParseState::kNeedMore;
    for (size_t n = 1; n <= c.data.size() && st == ParseState::kNeedMore; ++n) {
      st = ParseRequestHead(std::string_view(c.data).substr(0, n), limits, &slow_scanned, &slow,
                            &slow_consumed, &slow_status);
    }
    EXPECT_EQ(st, c.state);
    if (st == ParseState::kError) {
      EXPECT_EQ(slow_status, c.status);
    }
    if (st == ParseState::kDone) {
      EXPECT_EQ(slow.target, head.target);
      EXPECT_EQ(slow.headers.size(), head.headers.size());
    }
  }
}

TEST(RequestHead, FramingOfTheBody) {
  struct {
    const char* what;
    std::string head;
    bool ok;
    bool chunked;
    uint64_t length;
    bool keep_alive;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\n\r\n", true, false, 0, true},
      {"length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", true, false, 12, true},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", true, true, 0, true},
      {"close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", true, false, 0, false},
      {"1.0 closes", "GET / HTTP/1.0\r\n\r\n", true, false, 0, false},
      {"1.0 kept alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, false, 0, true},
      {"same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
       true, false, 3, true},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", false,
       false, 0, false},
      {"length and chunked",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", false, false,
       0, false},
      {"other coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, false,
       0, false},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, false, 0, false},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
       false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RequestHead head;
    size_t scanned = 0, consumed = 0;
    int status = 0;
    ASSERT_EQ(ParseRequestHead(c.head, HeadLimits(), &scanned, &head, &consumed, &status),
              ParseState::kDone);
    BodyFraming f;
    ASSERT_EQ(ReadFraming(head, &f, &status), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status, 400);
      continue;
    }
    EXPECT_EQ(f.chunked, c.chunked);
    EXPECT_EQ(f.content_length, c.length);
    EXPECT_EQ(f.keep_alive, c.keep_alive);
  }
}

TEST(ChunkedBody, DecodedAndCountedAsItArrives) {
  struct {
    const char* what;
    std::string body;
    uint64_t max;
    ParseState state;
    int status;
    std::string decoded;
  } cases[] = {
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 100, ParseState::kDone, 0,
       "hello world"},
      {"extension and trailer", "5;a=b\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", 100, ParseState::kDone, 0,
       "hello"},
      {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", 100, ParseState::kDone, 0, "0123456789"},
      {"unfinished", "5\r\nhel", 100, ParseState::kNeedMore, 0, "hel"},
      {"one chunk over the limit", "10001\r\n", 65536, ParseState::kError, 413, ""},
      {"chunks adding up over the limit", "3\r\nabc\r\n3\r\ndef\r\n", 5, ParseState::kError, 413,
       "abc"},
      {"not hex", "zz\r\n", 100, ParseState::kError, 400, ""},
      {"too many digits", "1000000000000000\r\n", 100, ParseState::kError, 400, ""},
      {"data longer than said", "3\r\nabcd\r\n", 100, ParseState::kError, 400, "abc"},
      {"endless size line", std::string(2000, '0'), 100, ParseState::kError, 400, ""},
  };
  HeadLimits limits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool bytewise : {false, true}) {
      ChunkedDecoder decoder(c.max, limits);
      std::string decoded;
      int status = 0;
      ParseState st = ParseState::kNeedMore;
      size_t pos = 0;
      while (pos < c.body.size() && st == ParseState::kNeedMore) {
        size_t n = bytewise ? 1 : c.body.size() - pos;
        size_t used = 0;
        st = decoder.Feed(std::string_view(c.body).substr(pos, n), &used, &status,
                          [&](std::string_view piece) { decoded.append(piece); });
        pos += used;
      }
      EXPECT_EQ(st, c.state) << bytewise;
      if (st == ParseState::kError) {
        EXPECT_EQ(status, c.status) << bytewise;
      }
      EXPECT_EQ(decoded, c.decoded) << bytewise;
      EXPECT_LE(decoded.size(), c.max);
    }
  }
}

TEST(RangeHeader, OnePartOrNone) {
  struct {
    const char* header;
    uint64_t size;
    RangeResult result;
    uint64_t first, last;
  } cases[] = {
      {"bytes=0-", 2048, RangeResult::kPart, 0, 2047},
      {"bytes=7-10", 100, RangeResult::kPart, 7, 10},
      {"bytes=90-200", 100, RangeResult::kPart, 90, 99},
      {"bytes=-10", 100, RangeResult::kPart, 90, 99},
      {"bytes=-1000", 100, RangeResult::kPart, 0, 99},
      {"bytes=100-", 100, RangeResult::kUnsatisfiable, 0, 0},
      {"bytes=5-4", 100, RangeResult::kUnsatisfiable, 0, 0},
      {"bytes=x-", 100, RangeResult::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, RangeResult::kWhole, 0, 0},
      {"items=0-1", 100, RangeResult::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    uint64_t first = 0, last = 0;
    EXPECT_EQ(ParseRange(c.header, c.size, &first, &last), c.result) << c.header;
    if (c.result == RangeResult::kPart) {
      EXPECT_EQ(first, c.first) << c.header;
      EXPECT_EQ(last, c.last) << c.header;
    }
  }
}

// Runs a multipart body through a reader that keeps part `wanted`; the pieces may be split
// anywhere.
struct PartResult {
  bool fed = true;
  bool finished = false;
  std::string content;
  std::string filename;
  int parts_seen = 0;
};

PartResult ReadParts(const std::string& boundary, const std::string& body,
                     const std::string& wanted, size_t piece) {
  PartResult r;
  bool keeping = false;
  MultipartReader::Sink sink;
  sink.begin = [&](const PartHead& head) {
    ++r.parts_seen;
    keeping = head.name == wanted;
    if (keeping) r.filename = head.filename;
    return keeping;
  };
  sink.data = [&](std::string_view data) {
    r.content.append(data);
    return true;
  };
  sink.end = [] {};
  MultipartReader reader(boundary, sink);
  for (size_t pos = 0; pos < body.size() && r.fed; pos += piece) {
    r.fed = reader.Feed(std::string_view(body).substr(pos, piece));
  }
  r.finished = reader.Finish();
  return r;
}

TEST(MultipartBody, TheWantedPartWhateverTheSplit) {
  const std::string b = "--------------k--------------";
  const std::string data = "line one\r\n--not the boundary\r\n-" + std::string(300, 'x');
  const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n" +
                           "skip me\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"a \\\"q\\\".rdp\"; filename*=UTF-8''b.rdp\r\n" +
                           "Content-Type: rdp\r\n\r\n" + data + "\r\n--" + b + "--\r\n";
  for (size_t piece : {body.size(), size_t{1}, size_t{7}, b.size() + 3}) {
    SCOPED_TRACE(piece);
    PartResult r = ReadParts(b, body, "file", piece);
    EXPECT_TRUE(r.fed);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.content, data);
    EXPECT_EQ(r.filename, "a \"q\".rdp");
    EXPECT_EQ(r.parts_seen, 2);
  }
  // Cut before the closing delimiter: not finished.
  EXPECT_FALSE(ReadParts(b, body.substr(0, body.size() - 6), "file", 5).finished);
  // A part head that never ends is refused rather than kept.
  std::string endless = "--" + b + "\r\nX: " + std::string(20000, 'h');
  EXPECT_FALSE(ReadParts(b, endless, "file", 1000).fed);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"" + b + "\""), b);
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data;boundary=" + b), b);
  EXPECT_EQ(MultipartBoundary("application/json; boundary=x"), "");
}

}  // namespace
}  // namespace zelt::cloudd
