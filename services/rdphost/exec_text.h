// The text of an exec order as the host reads it: the alias in "||alias" and the words of a
// command line. Pure, bounded and fuzzed; any thread.
#pragma once

#include <string>
#include <vector>

namespace zelt::rdphost {

// "||alias" -> alias; empty when the text is not an alias or the alias cannot be a key name
// (empty, longer than 260 bytes, a "\" or a control character).
std::string AliasOf(const std::string& program);

// Splits a command line the way Windows programs split theirs: blanks separate words, double
// quotes group, backslashes escape a quote only before one. Bounded: at most 256 words.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace zelt::rdphost
