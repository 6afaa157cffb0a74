/*
 * Maps a set-1 scancode and its extended flag to an XKB key name. Plain codes index a table,
 * extended codes go through a switch, and any code that neither covers gives nullptr.
 */
#include "services/rdphost/scancode_names.h"

namespace zelt::rdphost {

const char* XkbNameOfScancode(uint8_t code, bool extended) {
  // Indexed directly by scancode, so slot 0x1E holds the name of code 0x1E. The nullptr slots
  // (0x00, 0x54, 0x55) are codes with no name, and 0x58 is the last entry.
  static const char* const kPlain[0x59] = {
      nullptr, "ESC",  "AE01", "AE02", "AE03",  "AE04",  "AE05", "AE06",  // 0x00
      "AE07",  "AE08", "AE09", "AE10", "AE11",  "AE12",  "BKSP", "TAB",   // 0x08
      "AD01",  "AD02", "AD03", "AD04", "AD05",  "AD06",  "AD07", "AD08",  // 0x10
      "AD09",  "AD10", "AD11", "AD12", "RTRN",  "LCTL",  "AC01", "AC02",  // 0x18
      "AC03",  "AC04", "AC05", "AC06", "AC07",  "AC08",  "AC09", "AC10",  // 0x20
      "AC11",  "TLDE", "LFSH", "BKSL", "AB01",  "AB02",  "AB03", "AB04",  // 0x28
      "AB05",  "AB06", "AB07", "AB08", "AB09",  "AB10",  "RTSH", "KPMU",  // 0x30
      "LALT",  "SPCE", "CAPS", "FK01", "FK02",  "FK03",  "FK04", "FK05",  // 0x38
      "FK06",  "FK07", "FK08", "FK09", "FK10",  "NMLK",  "SCLK", "KP7",   // 0x40
      "KP8",   "KP9",  "KPSU", "KP4",  "KP5",   "KP6",   "KPAD", "KP1",   // 0x48
      "KP2",   "KP3",  "KP0",  "KPDL", nullptr, nullptr, "LSGT", "FK11",  // 0x50
      "FK12",
  };
  // Plain codes at or past 0x59 give nullptr instead of reading past the table. For example, 0x1E
  // gives "AC01" and 0x60 gives nullptr.
  if (!extended) return code < sizeof kPlain / sizeof kPlain[0] ? kPlain[code] : nullptr;
  // Extended codes reuse the plain numbers but name other keys: 0x1D is "LCTL" plain and "RCTL"
  // extended, and 0x38 is "LALT" plain and "RALT" extended.
  switch (code) {
    case 0x1C:
      return "KPEN";
    case 0x1D:
      return "RCTL";
    case 0x35:
      return "KPDV";
    case 0x37:
      return "PRSC";
    case 0x38:
      return "RALT";
    case 0x47:
      return "HOME";
    case 0x48:
      return "UP";
    case 0x49:
      return "PGUP";
    case 0x4B:
      return "LEFT";
    case 0x4D:
      return "RGHT";
    case 0x4F:
      return "END";
    case 0x50:
      return "DOWN";
    case 0x51:
      return "PGDN";
    case 0x52:
      return "INS";
    case 0x53:
      return "DELE";
    case 0x5B:
      return "LWIN";
    case 0x5C:
      return "RWIN";
    case 0x5D:
      return "COMP";
    default:
      return nullptr;
  }
}

}  // namespace zelt::rdphost
