// The open-file dialog of the server's main window, with a seam: tests (and the screenshot
// driver) queue the paths the next dialogs answer, so no native dialog blocks them. Window
// thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/win_types.h"

namespace zelt::app {

// Asks for one existing file. `filter` is in Qt's form ("Programs (*.exe *.bat)"); empty when
// the user cancelled.
std::wstring ChooseOpenFile(HWND owner, const std::wstring& title, const std::wstring& filter);

// While set, ChooseOpenFile returns what the hook answers (it gets the title and the filter).
void SetFileDialogHook(std::function<std::wstring(const std::wstring&, const std::wstring&)> hook);

}  // namespace zelt::app
