// Query strings and request texts of the cloud configuration service: splitting a raw
// request target into its path and its name=value pairs, and the checks every text taken from
// a request passes before it is used. Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelt::cloudd {

// Name -> values in the order they appear; repeated names (userNames, appNames) keep all.
using QueryValues = std::multimap<std::string, std::string>;

// Decodes %XX escapes. "+" stays "+": the callers encode a space as %20 and send the group
// unencoded, so a "+" in a group name is a plus. nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text);

// Splits "path?query" at the first "?". Both parts are returned raw (not decoded).
void SplitTarget(std::string_view target, std::string* path, std::string* query);

// Parses the raw query; nullopt when an escape is broken.
std::optional<QueryValues> ParseQuery(std::string_view raw_query);

// Why a text from a request cannot be stored or looked up, or an empty string when it can:
// it must be UTF-8, hold no NUL or other control byte below 0x20, and contain no ".."
// path step ("../", "..\\", or the whole text "..").
std::string CheckText(std::string_view text);

bool IsValidUtf8(std::string_view text);

}  // namespace zelt::cloudd
