// libFuzzer target for the parts of zelt-rdphost that read what a client sends or what an
// administrator published: the RemoteApp channel reader and order decoder (fed in slices the
// input itself chooses), the exec order's alias and command-line splitting, the window order
// encoders over the decoded values, and application entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/desktop_entry.h"
#include "services/rdphost/exec_text.h"
#include "services/rdphost/rail_pdu.h"
#include "services/rdphost/window_orders.h"

using namespace zelt::rdphost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t slice = 1 + data[0] % 64;
  RailReader reader;
  for (size_t at = 1; at < size; at += slice) {
    size_t n = std::min(slice, size - at);
    if (!reader.Feed(data + at, n)) break;
    RailOrder order;
    std::string why;
    RailReader::Next next;
    while ((next = reader.Take(&order, &why)) == RailReader::Next::kOrder) {
      AliasOf(order.program);
      SplitCommandLine(order.arguments);
      WindowState w;
      w.id = order.window_id;
      w.title = order.program;
      w.x = order.left;
      w.y = order.top;
      w.width = static_cast<uint16_t>(order.right);
      w.height = static_cast<uint16_t>(order.bottom);
      EncodeWindowState(w, order.enabled);
      EncodeExecResult(static_cast<uint16_t>(order.value), 0, 0, order.arguments);
    }
    if (next == RailReader::Next::kBad) break;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  Utf8ToUtf16Le(text);
  SplitCommandLine(text);
  AliasOf(text);
  zelt::platform::DesktopEntry entry;
  zelt::platform::ParseDesktopEntry(text, &entry);
  return 0;
}
