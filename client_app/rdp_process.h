// Ending the RDP client of an open application. The session records the process id of the
// client that shows the application; before it is ended, the id is checked to still be one of
// the RDP client's processes (the library lists them by the program of the setting "RdpClient"),
// so an id the system gave to another process meanwhile is never hit. Any thread.
#pragma once

#include "platform/win_types.h"

namespace zelt::app {

// Ends the process (no shell) when it is the RDP client; true when it was ended.
bool EndRdpClientProcess(DWORD pid);

}  // namespace zelt::app
