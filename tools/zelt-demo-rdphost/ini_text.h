// Edits of xrdp's ini files as text: a key set inside one section, every other line kept byte
// for byte, so the copies differ from the installed files only where the host needs them to.
// Pure functions; any thread may call them.
#pragma once

#include <string>

namespace zelt::demo {

// The text with `key=value` in `[section]`: the first uncommented line of that key in the
// section is replaced, else the line is added right under the section header; a missing section
// is added at the end.
std::string SetIniValue(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value);

// The value of the first uncommented `key=` line in `[section]`, or "" when there is none.
std::string GetIniValue(const std::string& text, const std::string& section,
                        const std::string& key);

}  // namespace zelt::demo
