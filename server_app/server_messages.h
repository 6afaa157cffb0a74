// The messages the server's own windows send one another (the library's results are in
// common/library_constants.h, the shared windows' in client_app/shared/program_messages.h).
// Plain constants; any thread may read them.
#pragma once

#include "client_app/shared/program_messages.h"

namespace zelt::app {

// The add-user window to its owner after a new account: wParam 1, lParam 0.
inline constexpr UINT kMsgUserAdded = 2034;
// The rename window to its owner: wParam points to the new name (wide, valid during the call),
// lParam the cloud application id.
inline constexpr UINT kMsgRenameApp = 2047;

}  // namespace zelt::app
