// The multi-select open-file dialog of the client's main window, with a seam: tests and the
// screenshot driver set a hook that answers instead, so no native dialog blocks them. Window
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace zelt::app {

// Asks for existing files. `filter` is in Qt's form ("Text File(*.txt)"); empty when the user
// cancelled.
std::vector<std::wstring> ChooseOpenFiles(HWND owner, const std::wstring& title,
                                          const std::wstring& filter);

// While set, ChooseOpenFiles returns what the hook answers (it gets the title and the filter).
using OpenFilesHook =
    std::function<std::vector<std::wstring>(const std::wstring&, const std::wstring&)>;
void SetOpenFilesHook(OpenFilesHook hook);

}  // namespace zelt::app
