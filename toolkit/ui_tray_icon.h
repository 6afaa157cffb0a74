// The tray icon of a window, owned by whoever creates it. Clicks arrive at the owner window as
// the callback message with the mouse message (WM_LBUTTONUP or WM_RBUTTONUP) in lParam. GUI
// thread only.
#pragma once

#include "toolkit/ui_base.h"

namespace DuiLib {

class CTrayIcon {
 public:
  CTrayIcon();
  ~CTrayIcon();
  bool Add(HWND hOwner, UINT uCallbackMessage, LPCTSTR tip, LPCTSTR iconFile = nullptr);
  void Remove();
  bool IsAdded() const { return m_tray != nullptr; }
  void SetToolTip(LPCTSTR tip);
  // What a click on the icon does (also used by tests, since offscreen has no tray).
  void OnActivated(bool bLeftButton);

 private:
  QSystemTrayIcon* m_tray = nullptr;
  HWND m_hOwner = nullptr;
  UINT m_uMessage = 0;
};

}  // namespace DuiLib
