// Ending the RDP client of an open application. The session records the process id of the
// client that shows the application; before it is ended, the id is checked to still belong to
// that program (the setting "RdpClient", default "xfreerdp"), so an id the system gave to
// another process meanwhile is never hit. Any thread; reads /proc.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace zelt::app {

// The RDP client program as the settings name it.
std::wstring RdpClientProgram();

// True when the process runs that program (its executable or its first argument).
bool IsRdpClientProcess(DWORD pid, const std::wstring& program);

// Ends the process (no shell) when it is the RDP client; true when it was ended.
bool EndRdpClientProcess(DWORD pid);

}  // namespace zelt::app
