// What the window sources of the toolkit share (message_pump.cc, modal_loop.cc,
// paint_manager.cc, window.cc): the modal loops the pump ends on a quit, the loaded language
// tables the toolkit's end drops, and the path test of the resource lookup. GUI thread only.
#pragma once

#include <QEventLoop>
#include <map>
#include <vector>

#include "toolkit/ui_lib.h"

namespace DuiLib {

extern std::map<CDuiString, std::map<CDuiString, CDuiString>> g_strings;  // lang -> id -> text
extern std::map<CDuiString, bool> g_stringsLoaded;
extern std::vector<QEventLoop*> g_modalLoops;  // ShowModal()'s loops, innermost last

inline bool IsAbsolutePath(const CDuiString& p) { return !p.empty() && p[0] == L'/'; }

}  // namespace DuiLib
