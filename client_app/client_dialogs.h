// The client's own dialogs, opened by its main window: the tunnel add, edit and verification
// windows, the application window (asks for a server when an application has none cached) and
// the scene window. Each function creates the dialog modal, owned by `owner`, centred, and
// returns the code it closed with. Window thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

class User;
class BrookNestTunnel;

namespace zelt::app {

UINT OpenAddTunnelBox(HWND owner, User* session, BrookNestTunnel* tunnel);
// switch_state: 1 on, 0 off, -1 when the main window has no switch for the tunnel.
UINT OpenEditTunnelBox(HWND owner, User* session, BrookNestTunnel* tunnel, std::int64_t id, int row,
                       int switch_state);
UINT OpenVerifySyncBox(HWND owner, User* session);
UINT OpenRemoteAppBox(HWND owner, User* session, const std::wstring& app_name, std::int64_t app_id);
// kind: 1 Remote Desktop, 2 SSH, 3 SQL Server, 4 MySQL.
UINT ShowOpenSceneBox(HWND owner, User* session, BrookNestTunnel* tunnel, int kind);

}  // namespace zelt::app
