// The ground every toolkit header stands on: Win32-shaped types and message numbers, the text
// type, notifications, input events, the callback interfaces and the drawing helpers. Plain
// values and interfaces, owned by whoever holds them; the drawing helpers are GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "platform/window_message.h"

class QObject;
class QWidget;
class QPainter;
class QTimer;
class QLineEdit;
class QComboBox;
class QScrollBar;
class QSystemTrayIcon;
class QEventLoop;
class QRect;

#ifndef _T
#define _T(x) L##x
#endif

namespace DuiLib {

using LPCTSTR = const wchar_t*;
using LPTSTR = wchar_t*;
using TCHAR = wchar_t;
using UINT_PTR = std::uintptr_t;
using LPVOID = void*;

struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
  LONG x = 0, y = 0;
};
struct SIZE {
  LONG cx = 0, cy = 0;
};

// Message numbers the toolkit itself produces or understands, besides those of the platform.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_KEYDOWN = 0x0100;  // wParam the key: only VK_ESCAPE reaches a window
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;
constexpr UINT SIZE_RESTORED = 0;
constexpr UINT SIZE_MINIMIZED = 1;
constexpr UINT SIZE_MAXIMIZED = 2;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr UINT IDOK = 1;
constexpr UINT IDCANCEL = 2;
// Window styles the toolkit looks at; the rest are accepted and ignored.
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

inline LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(hi & 0xFFFF) << 16) |
                             static_cast<std::uint32_t>(lo & 0xFFFF));
}
inline int GET_X_LPARAM(LPARAM l) { return static_cast<short>(l & 0xFFFF); }
inline int GET_Y_LPARAM(LPARAM l) { return static_cast<short>((l >> 16) & 0xFFFF); }

// Text of the toolkit: a wide string with the few helpers DuiLib code is written with.
class CDuiString : public std::wstring {
 public:
  using std::wstring::wstring;
  CDuiString() = default;
  CDuiString(const std::wstring& s) : std::wstring(s) {}
  CDuiString(std::wstring&& s) : std::wstring(std::move(s)) {}
  CDuiString(LPCTSTR s) : std::wstring(s ? s : L"") {}
  LPCTSTR GetData() const { return c_str(); }
  bool IsEmpty() const { return empty(); }
  int GetLength() const { return static_cast<int>(size()); }
  void Empty() { clear(); }
  int Find(LPCTSTR what, int start = 0) const;
  CDuiString Left(int n) const { return CDuiString(substr(0, n < 0 ? 0 : n)); }
  CDuiString Mid(int pos, int n = -1) const;
  int Format(LPCTSTR fmt, ...);
};

class CControlUI;
class CContainerUI;
class CPaintManagerUI;
class CWindowWnd;

// Notification types the toolkit raises (senders always carry their skin name).
#define DUI_MSGTYPE_WINDOWINIT L"windowinit"
#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_ITEMCLICK L"itemclick"
#define DUI_MSGTYPE_ITEMSELECT L"itemselect"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"
#define DUI_MSGTYPE_RETURN L"return"
#define DUI_MSGTYPE_TIMER L"timer"
#define DUI_MSGTYPE_MENU L"menu"
#define DUI_MSGTYPE_KILLFOCUS L"killfocus"
#define DUI_MSGTYPE_SETFOCUS L"setfocus"
#define DUI_MSGTYPE_LINK L"link"
#define DUI_MSGTYPE_DBCLICK L"dbclick"
#define DUI_MSGTYPE_ITEMDBCLICK L"itemdbclick"
#define DUI_MSGTYPE_ITEMACTIVATE L"itemactivate"
#define DUI_MSGTYPE_VALUECHANGED L"valuechanged"

struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;  // window client coordinates
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

enum UiEventType {
  UIEVENT_MOUSEENTER = 1,
  UIEVENT_MOUSELEAVE,
  UIEVENT_MOUSEMOVE,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_DBLCLICK,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_RBUTTONUP,
  UIEVENT_SCROLLWHEEL,  // wParam 0: one notch up, 1: one notch down
  UIEVENT_TIMER,        // wParam: timer id
  UIEVENT_SETFOCUS,
  UIEVENT_KILLFOCUS,
};

struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;  // window client coordinates
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

// Drawing helpers over QPainter. An image description is a file name, or name='value' pairs:
// file, source='l,t,r,b', dest='l,t,r,b' (relative to the control), corner='l,t,r,b' (nine-part
// stretch), fade (0-255), hole. Colours are ARGB (0xAARRGGBB).
class CRenderEngine {
 public:
  static bool DrawImageString(QPainter& p, CPaintManagerUI* pm, const QRect& rc, LPCTSTR desc);
  static void DrawColor(QPainter& p, const QRect& rc, DWORD argb);
  static void DrawRect(QPainter& p, const QRect& rc, int size, DWORD argb);
  static DWORD ParseColor(LPCTSTR value);  // "#FFAABBCC", "0xFFAABBCC" or "FFAABBCC"
};

}  // namespace DuiLib
