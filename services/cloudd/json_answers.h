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

// One uploaded tunnel object; false with *error naming what is wrong with it.
bool ReadTunnel(const Json::Value& v, TunnelRecord* t, std::string* error);

}  // namespace zelt::cloudd
