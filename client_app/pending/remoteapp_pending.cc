// Stand-in for the remote-application operations until they land in remoteapp/: the catalogue
// answers "request failed" (-1) and the monitor "could not start" (-1), as the real ones do
// without a service or an RDP client. CMakeLists.txt leaves this file out once remoteapp/
// defines User::GetAppListByUser.
#include <thread>

#include "common/library_constants.h"
#include "session/user.h"

void User::GetAppListByUser(HWND hwnd, const std::wstring&, const std::wstring&, bool) {
  std::thread([hwnd] {
    SendMessageW(hwnd, WM_APP_LIST_RESULT, static_cast<WPARAM>(-1), 0);
  }).detach();
}

// The first text comes back with every report; the second is the configuration file.
void User::MonitorRemoteApp(HWND hwnd, const std::wstring& first_text, const std::wstring&, bool) {
  std::wstring text = first_text;
  std::thread([hwnd, text] {
    SendMessageW(hwnd, WM_REMOTE_APP_STATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(text.c_str()));
  }).detach();
}
