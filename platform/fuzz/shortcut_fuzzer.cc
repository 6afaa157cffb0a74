// libFuzzer target: the shortcut reader and the application-entry parser on the same bytes.
// Built by platform/fuzz/build.sh with clang -fsanitize=fuzzer,address,undefined.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/desktop_entry.h"
#include "platform/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelt::platform::ShellLink link;
  std::string error;
  if (zelt::platform::ParseShellLink(data, size, &link, &error)) {
    // What the publishing code asks of a parsed link.
    volatile size_t n = link.RawTarget().size() + link.IconFile().size();
    (void)n;
  }
  zelt::platform::DesktopEntry entry;
  zelt::platform::ParseDesktopEntry(std::string(reinterpret_cast<const char*>(data), size), &entry,
                                    &error);
  return 0;
}
