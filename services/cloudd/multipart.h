// A multipart/form-data body read as it arrives: the parts' heads are parsed, and the content
// of every part goes to a sink without the body ever being held whole. Pure; one instance per
// request, on the thread that reads the request.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zelt::cloudd {

struct PartHead {
  std::string name;      // the form field name
  std::string filename;  // a plain filename="..." (the filename*= form is not decoded)
};

class MultipartReader {
 public:
  // `begin` is called at each part's head and says whether its content is wanted; `data` gets
  // the wanted content in pieces; `end` follows the last piece of a wanted part.
  struct Sink {
    std::function<bool(const PartHead&)> begin;
    std::function<bool(std::string_view)> data;  // false stops the reader with an error
    std::function<void()> end;
  };

  MultipartReader(std::string_view boundary, Sink sink);

  // Feeds body bytes; false once the body is malformed (or a sink refused data).
  bool Feed(std::string_view bytes);
  // At the end of the body: false unless the closing delimiter was read.
  bool Finish() const { return phase_ == Phase::kEpilogue; }

 private:
  enum class Phase { kPreamble, kAfterDelimiter, kHead, kContent, kEpilogue, kBroken };
  bool Run();
  bool ParseHead(std::string_view head);

  const std::string delimiter_;  // CR LF "--" boundary
  Sink sink_;
  Phase phase_ = Phase::kPreamble;
  std::string pending_;  // bytes not yet decided on
  bool wanted_ = false;
};

}  // namespace zelt::cloudd
