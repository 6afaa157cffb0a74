// Keyboard scancodes of the client (set 1, with the extended flag) to XKB key names ("AC01" is
// the key right of Caps Lock on every layout). The session's own XKB keymap turns the names into
// its keycodes, so the host never assumes a keycode numbering. Pure; any thread.
#pragma once

#include <cstdint>

namespace zelt::rdphost {

// The XKB name of a key, or nullptr when the scancode names none.
const char* XkbNameOfScancode(uint8_t scancode, bool extended);

}  // namespace zelt::rdphost
