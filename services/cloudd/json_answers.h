// JSON of the cloud configuration service: the compact text of answers, the application lists
// written straight into a string, and the tunnel objects in both directions. Pure functions;
// any thread.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/cloudd/store.h"

namespace zelt::cloudd {

// Compact JSON with UTF-8 left as it is, members in jsoncpp's (sorted) order.
std::string ToJson(const Json::Value& value);

// Appends `text` as a JSON string literal; the text is checked UTF-8.
void AppendJsonText(std::string* out, std::string_view text);

// The answer of getAppList (icon_base null) or getUserBindAppList (icon_base is the icon
// address up to the id), written row by row straight into the answer text, in the same form
// and member order as ToJson would give.
class AppListWriter {
 public:
  explicit AppListWriter(const std::string* icon_base);
  void Add(const AppRow& row);
  std::string Finish();

 private:
  const std::string* icon_base_;
  std::string out_;
  bool first_ = true;
};

Json::Value TunnelJson(const TunnelRecord& t);

// Bounds on a JSON document that came from the network. A tunnel upload is an array of objects
// holding an array of objects, so depth 8 leaves room without letting a client recurse.
struct JsonLimits {
  size_t max_bytes = 1024 * 1024;
  int max_depth = 8;
};

// The document in `text`; false when it is malformed, too large or nested too deep. Never
// throws, whatever the text.
bool ParseJsonInput(std::string_view text, const JsonLimits& limits, Json::Value* out);

// More than any user keeps; a larger upload is refused rather than stored row by row.
inline constexpr size_t kMaxTunnelsPerUpload = 1000;
inline constexpr size_t kMaxPortsPerTunnel = 256;

// One uploaded tunnel object; false with *error naming what is wrong with it.
bool ReadTunnel(const Json::Value& v, TunnelRecord* t, std::string* error);

}  // namespace zelt::cloudd
