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

// The whole answer of getAppList (icon_base null) or getUserBindAppList (icon_base is the
// icon address up to the id), in the same form and member order as ToJson would give.
std::string AppListAnswer(const std::vector<AppRecord>& apps, const std::string* icon_base);

Json::Value TunnelJson(const TunnelRecord& t);

// One uploaded tunnel object; false with *error naming what is wrong with it.
bool ReadTunnel(const Json::Value& v, TunnelRecord* t, std::string* error);

}  // namespace zelt::cloudd
