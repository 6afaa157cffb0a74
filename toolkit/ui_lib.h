// The window toolkit: DuiLib-shaped controls, skins, windows and notifications on Qt 6 Widgets.
// Every object here lives on the GUI thread and is used from it only; other threads reach a
// window solely through its HWND with SendMessageW/PostMessageW (platform/window_message.h).
// Ownership: a container owns its children, a paint manager owns the control tree of its window.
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

// ---------------------------------------------------------------------------------------------
// Controls

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual CDuiString GetName() const { return m_sName; }
  virtual void SetName(LPCTSTR pstrName) { m_sName = pstrName ? pstrName : L""; }
  virtual LPCTSTR GetClass() const { return L"ControlUI"; }
  virtual LPVOID GetInterface(LPCTSTR pstrName);

  virtual CPaintManagerUI* GetManager() const { return m_pManager; }
  virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
  virtual CControlUI* GetParent() const { return m_pParent; }

  virtual CDuiString GetText() const { return m_sText; }
  virtual void SetText(LPCTSTR pstrText);
  CDuiString GetToolTip() const { return m_sToolTip; }
  void SetToolTip(LPCTSTR pstrText);
  CDuiString GetUserData() const { return m_sUserData; }
  void SetUserData(LPCTSTR pstrText) { m_sUserData = pstrText ? pstrText : L""; }
  UINT_PTR GetTag() const { return m_pTag; }
  void SetTag(UINT_PTR pTag) { m_pTag = pTag; }

  DWORD GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD dwBackColor);
  CDuiString GetBkImage() const { return m_sBkImage; }
  void SetBkImage(LPCTSTR pStrImage);
  DWORD GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(DWORD dwBorderColor);
  void SetFocusBorderColor(DWORD dwBorderColor);
  int GetBorderSize() const { return m_nBorderSize; }
  void SetBorderSize(int nSize);
  void SetBorderRound(SIZE cxyRound);

  virtual bool IsVisible() const { return m_bVisible; }
  virtual void SetVisible(bool bVisible = true);
  virtual bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool bEnable = true);
  virtual bool IsFocused() const;
  virtual void SetFocus();
  bool IsMouseEnabled() const { return m_bMouseEnabled; }
  void SetMouseEnabled(bool bEnable = true) { m_bMouseEnabled = bEnable; }
  bool IsContextMenuUsed() const { return m_bMenuUsed; }
  void SetContextMenuUsed(bool bMenuUsed) { m_bMenuUsed = bMenuUsed; }
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool bFloat = true);

  // Position in window client coordinates, set by the parent's layout.
  virtual const RECT& GetPos() const { return m_rcItem; }
  virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
  int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
  int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
  RECT GetPadding() const { return m_rcPadding; }
  void SetPadding(RECT rcPadding);
  int GetFixedWidth() const { return m_cxyFixed.cx; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return m_cxyFixed.cy; }
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return m_cxyMin.cx; }
  void SetMinWidth(int cx);
  int GetMaxWidth() const { return m_cxyMax.cx; }
  void SetMaxWidth(int cx);
  int GetMinHeight() const { return m_cxyMin.cy; }
  void SetMinHeight(int cy);
  int GetMaxHeight() const { return m_cxyMax.cy; }
  void SetMaxHeight(int cy);
  RECT GetFloatPos() const { return m_rcFloat; }
  // The size the control wants inside a layout of the given available size.
  virtual SIZE EstimateSize(SIZE szAvailable);

  virtual void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
  // "name=\"value\" name2=\"value2\"" as in a skin's Default element.
  void ApplyAttributeList(LPCTSTR pstrList);

  virtual bool Activate();
  virtual void DoEvent(TEventUI& event);
  virtual void DoPaint(QPainter& p);
  virtual void PaintBkColor(QPainter& p);
  virtual void PaintBkImage(QPainter& p);
  virtual void PaintStatusImage(QPainter& p);
  virtual void PaintText(QPainter& p);
  virtual void PaintBorder(QPainter& p);
  bool DrawImage(QPainter& p, LPCTSTR desc, const RECT* dest = nullptr);

  void Invalidate();
  void NeedUpdate();        // relayout this control's children
  void NeedParentUpdate();  // relayout around this control
  virtual void DoInit() {}

  virtual CControlUI* FindControlByName(LPCTSTR name);
  virtual void CollectControls(std::vector<CControlUI*>& out);

  // Qt side: the widget that shows this control, owned by the control.
  QWidget* GetWidget() const;
  // Attaches the widget under a parent widget (nullptr detaches it).
  virtual void AttachWidget(QWidget* parent);
  bool IsHot() const { return (m_uButtonState & UISTATE_HOT) != 0; }
  bool IsPushed() const { return (m_uButtonState & UISTATE_PUSHED) != 0; }
  // Sets the cursor shape: "hand" or "arrow".
  void SetCursor(LPCTSTR shape);

  static constexpr UINT UISTATE_HOT = 1;
  static constexpr UINT UISTATE_PUSHED = 2;
  static constexpr UINT UISTATE_CAPTURED = 4;
  static constexpr UINT UISTATE_SELECTED = 8;

 protected:
  QRect LocalRect() const;
  void ApplyWidgetVisibility();
  virtual void OnWidgetGeometry() {}

  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName, m_sText, m_sToolTip, m_sUserData, m_sBkImage;
  UINT_PTR m_pTag = 0;
  RECT m_rcItem, m_rcPadding, m_rcFloat;
  SIZE m_cxyFixed, m_cxyMin, m_cxyMax{9999, 9999}, m_cxyBorderRound;
  bool m_bVisible = true, m_bEnabled = true, m_bMouseEnabled = true, m_bFloat = false;
  bool m_bMenuUsed = false, m_bFocused = false;
  DWORD m_dwBackColor = 0, m_dwBorderColor = 0, m_dwFocusBorderColor = 0;
  int m_nBorderSize = 0;
  UINT m_uButtonState = 0;

 private:
  struct WidgetHolder;
  std::unique_ptr<WidgetHolder> m_widget;
};

class CLabelUI : public CControlUI {
 public:
  LPCTSTR GetClass() const override { return L"LabelUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void SetTextColor(DWORD dwTextColor);
  DWORD GetTextColor() const { return m_dwTextColor; }
  void SetDisabledTextColor(DWORD dwTextColor);
  void SetFont(int index);
  int GetFont() const { return m_iFont; }
  void SetTextPadding(RECT rc);
  RECT GetTextPadding() const { return m_rcTextPadding; }
  // Alignment: combination of "left", "center", "right", "top", "vcenter", "bottom".
  void SetTextStyle(UINT uStyle);
  UINT GetTextStyle() const { return m_uTextStyle; }
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintText(QPainter& p) override;
  // A label with a link target (the "link" attribute) raises "link" when clicked.
  CDuiString GetLink() const { return m_sLink; }
  void SetLink(LPCTSTR link);
  void DoEvent(TEventUI& event) override;

  static constexpr UINT DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002;
  static constexpr UINT DT_TOP = 0x0000, DT_VCENTER = 0x0004, DT_BOTTOM = 0x0008;
  static constexpr UINT DT_WORDBREAK = 0x0010, DT_SINGLELINE = 0x0020;
  static constexpr UINT DT_END_ELLIPSIS = 0x8000;

 protected:
  void DrawTextIn(QPainter& p, const QRect& rc, const CDuiString& text, DWORD color);
  DWORD m_dwTextColor = 0, m_dwDisabledTextColor = 0;
  CDuiString m_sLink;
  int m_iFont = -1;
  RECT m_rcTextPadding;
  UINT m_uTextStyle = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
};

using CTextUI = CLabelUI;

class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { m_uTextStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE; }
  LPCTSTR GetClass() const override { return L"ButtonUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  bool Activate() override;  // sends "click"
  void DoEvent(TEventUI& event) override;
  void SetNormalImage(LPCTSTR s) {
    m_sNormalImage = s;
    Invalidate();
  }
  void SetHotImage(LPCTSTR s) {
    m_sHotImage = s;
    Invalidate();
  }
  void SetPushedImage(LPCTSTR s) {
    m_sPushedImage = s;
    Invalidate();
  }
  void SetFocusedImage(LPCTSTR s) {
    m_sFocusedImage = s;
    Invalidate();
  }
  void SetDisabledImage(LPCTSTR s) {
    m_sDisabledImage = s;
    Invalidate();
  }
  void SetForeImage(LPCTSTR s) {
    m_sForeImage = s;
    Invalidate();
  }
  CDuiString GetNormalImage() const { return m_sNormalImage; }
  CDuiString GetHotImage() const { return m_sHotImage; }
  CDuiString GetPushedImage() const { return m_sPushedImage; }
  void SetHotTextColor(DWORD c) { m_dwHotTextColor = c; }
  void SetPushedTextColor(DWORD c) { m_dwPushedTextColor = c; }
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintStatusImage(QPainter& p) override;
  void PaintText(QPainter& p) override;

 protected:
  CDuiString m_sNormalImage, m_sHotImage, m_sPushedImage, m_sFocusedImage, m_sDisabledImage;
  CDuiString m_sForeImage, m_sHotBkImage;
  DWORD m_dwHotTextColor = 0, m_dwPushedTextColor = 0, m_dwHotBkColor = 0;
};

// Option buttons and check boxes: a click toggles the selection (or selects within a group).
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  LPCTSTR GetClass() const override { return L"OptionUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  bool Activate() override;
  bool IsSelected() const { return m_bSelected; }
  // Changes the selection; sends "selectchanged" when it changes and bTriggerEvent is true.
  virtual void Selected(bool bSelected, bool bTriggerEvent = true);
  CDuiString GetGroup() const { return m_sGroupName; }
  void SetGroup(LPCTSTR pStrGroupName);
  void SetSelectedImage(LPCTSTR s) {
    m_sSelectedImage = s;
    Invalidate();
  }
  void SetSelectedTextColor(DWORD c) { m_dwSelectedTextColor = c; }
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintStatusImage(QPainter& p) override;
  void PaintText(QPainter& p) override;

 protected:
  bool m_bSelected = false;
  CDuiString m_sGroupName, m_sSelectedImage, m_sSelectedHotImage, m_sSelectedForeImage;
  DWORD m_dwSelectedBkColor = 0, m_dwSelectedTextColor = 0;
};

using CCheckBoxUI = COptionUI;

// A one-line text field (QLineEdit). "textchanged" follows user edits, "return" the Enter key.
class CEditUI : public CLabelUI {
 public:
  CEditUI();
  LPCTSTR GetClass() const override { return L"EditUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  CDuiString GetText() const override;
  void SetText(LPCTSTR pstrText) override;
  void SetEnabled(bool bEnable = true) override;
  void SetFocus() override;
  bool IsFocused() const override;
  void SetPasswordMode(bool bPasswordMode);
  bool IsPasswordMode() const;
  void SetMaxChar(UINT uMax);
  UINT GetMaxChar() const;
  void SetReadOnly(bool bReadOnly);
  // Selects from nStartChar to nEndChar (-1: the end); equal values place the caret.
  void SetSel(long nStartChar, long nEndChar);
  void SetSelAll() { SetSel(0, -1); }
  void SetSelNone();
  long GetCaretPos() const;
  CDuiString GetSelText() const;
  void SetNativeEditBkColor(DWORD dwBkColor);
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintText(QPainter&) override {}
  QLineEdit* GetLineEdit() const;  // for tests that type keys

 protected:
  void OnWidgetGeometry() override;
  void ApplyStyle();
  DWORD m_dwEditBkColor = 0xFFFFFFFF;
  QLineEdit* m_edit = nullptr;  // child of the control's widget
  bool m_bInSetText = false;
};

class CProgressUI : public CLabelUI {
 public:
  LPCTSTR GetClass() const override { return L"ProgressUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  int GetMinValue() const { return m_nMin; }
  void SetMinValue(int n);
  int GetMaxValue() const { return m_nMax; }
  void SetMaxValue(int n);
  int GetValue() const { return m_nValue; }
  virtual void SetValue(int n);
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetForeImage(LPCTSTR s) {
    m_sForeImage = s;
    Invalidate();
  }
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintStatusImage(QPainter& p) override;

 protected:
  bool m_bHorizontal = true;
  int m_nMin = 0, m_nMax = 100, m_nValue = 0;
  CDuiString m_sForeImage;
};

// Slider: dragging the thumb or clicking the bar changes the value and sends "valuechanged".
class CSliderUI : public CProgressUI {
 public:
  LPCTSTR GetClass() const override { return L"SliderUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void SetChangeStep(int step) { m_nStep = step; }
  void SetThumbSize(SIZE sz) { m_szThumb = sz; }
  virtual RECT GetThumbRect() const;  // window coordinates
  void SetThumbImage(LPCTSTR s) {
    m_sThumbImage = s;
    Invalidate();
  }
  void DoEvent(TEventUI& event) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintStatusImage(QPainter& p) override;

 protected:
  int ValueAt(POINT pt) const;
  // Draws the thumb image of the current state into *local (the thumb in control coordinates);
  // false when the state has no image.
  bool PaintThumbImage(QPainter& p, RECT* local);
  SIZE m_szThumb{10, 10};
  int m_nStep = 1;
  UINT m_uThumbState = 0;
  CDuiString m_sThumbImage, m_sThumbHotImage, m_sThumbPushedImage;
};

// ---------------------------------------------------------------------------------------------
// Containers and layouts

class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int iIndex) const = 0;
  virtual int GetItemIndex(CControlUI* pControl) const = 0;
  virtual bool SetItemIndex(CControlUI* pControl, int iIndex) = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* pControl) = 0;
  virtual bool AddAt(CControlUI* pControl, int iIndex) = 0;
  virtual bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) = 0;
  virtual bool RemoveAt(int iIndex, bool bDoNotDestroy = false) = 0;
  virtual void RemoveAll() = 0;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI();
  ~CContainerUI() override;
  LPCTSTR GetClass() const override { return L"ContainerUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;

  CControlUI* GetItemAt(int iIndex) const override;
  int GetItemIndex(CControlUI* pControl) const override;
  bool SetItemIndex(CControlUI* pControl, int iIndex) override;
  int GetCount() const override { return static_cast<int>(m_items.size()); }
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;

  RECT GetInset() const { return m_rcInset; }
  void SetInset(RECT rcInset);
  int GetChildPadding() const { return m_iChildPadding; }
  void SetChildPadding(int iPadding);
  void SetMouseChildEnabled(bool bEnable = true) { m_bMouseChildEnabled = bEnable; }
  bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
  void SetVisible(bool bVisible = true) override;
  void SetEnabled(bool bEnable = true) override;
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  void AttachWidget(QWidget* parent) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(TEventUI& event) override;

  // Vertical scrolling of the content (a QScrollBar on the right edge).
  void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false);
  bool IsVScrollEnabled() const { return m_bVScroll; }
  SIZE GetScrollPos() const;
  SIZE GetScrollRange() const;
  virtual void SetScrollPos(SIZE szPos);
  void LineUp();
  void LineDown();

  CControlUI* FindSubControl(LPCTSTR pstrSubControlName);
  CControlUI* FindControlByName(LPCTSTR name) override;
  void CollectControls(std::vector<CControlUI*>& out) override;

 protected:
  // Lays the children out inside rc (the inner rectangle); returns the content height.
  virtual int LayoutChildren(RECT rc);
  // The vertical and horizontal layouts' shared routine: stacks the children along one axis.
  int StackChildren(RECT rc, bool vertical);
  void LayoutFloat(CControlUI* child);
  RECT InnerRect() const;
  void UpdateScrollBar(int contentHeight, int viewHeight);

  std::vector<CControlUI*> m_items;
  RECT m_rcInset;
  int m_iChildPadding = 0;
  bool m_bMouseChildEnabled = true;
  bool m_bVScroll = false;
  int m_nScrollPos = 0, m_nScrollRange = 0;
  QScrollBar* m_vscroll = nullptr;
  bool m_bInLayout = false;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override { return L"VerticalLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  SIZE EstimateSize(SIZE szAvailable) override;

 protected:
  int LayoutChildren(RECT rc) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override { return L"HorizontalLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  SIZE EstimateSize(SIZE szAvailable) override;

 protected:
  int LayoutChildren(RECT rc) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override { return L"TabLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  void RemoveAll() override;
  int GetCurSel() const { return m_iCurSel; }
  bool SelectItem(int iIndex);
  bool SelectItem(CControlUI* pControl);
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

 protected:
  int m_iCurSel = -1;
};

// Items in a grid: "columns" fixed, or as many "itemsize" cells as fit.
class CTileLayoutUI : public CContainerUI {
 public:
  CTileLayoutUI();
  LPCTSTR GetClass() const override { return L"TileLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  SIZE GetItemSize() const { return m_szItem; }
  void SetItemSize(SIZE szItem);
  int GetColumns() const { return m_nColumns; }
  void SetColumns(int nCols);
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

 protected:
  int LayoutChildren(RECT rc) override;
  SIZE m_szItem;
  int m_nColumns = 0;
};

// ---------------------------------------------------------------------------------------------
// Lists

class CListUI;

// What list rows share: owner list, index, selection.
class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  virtual int GetIndex() const = 0;
  virtual void SetIndex(int iIndex) = 0;
  virtual CListUI* GetOwner() = 0;
  virtual void SetOwner(CListUI* pOwner) = 0;
  virtual bool IsSelected() const = 0;
  virtual bool Select(bool bSelect = true) = 0;
};

class CListHeaderItemUI : public CLabelUI {
 public:
  LPCTSTR GetClass() const override { return L"ListHeaderItemUI"; }
};

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  LPCTSTR GetClass() const override { return L"ListHeaderUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  SIZE EstimateSize(SIZE szAvailable) override;
};

class CListBodyUI : public CVerticalLayoutUI {
 public:
  explicit CListBodyUI(CListUI* pOwner) : m_pOwner(pOwner) {}
  LPCTSTR GetClass() const override { return L"ListBodyUI"; }
  void DoEvent(TEventUI& event) override;

 private:
  CListUI* m_pOwner;
};

// A vertical list with an optional header; rows are list elements in a scrolling body.
class CListUI : public CVerticalLayoutUI {
 public:
  CListUI();
  LPCTSTR GetClass() const override { return L"ListUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;

  CControlUI* GetItemAt(int iIndex) const override;
  int GetItemIndex(CControlUI* pControl) const override;
  bool SetItemIndex(CControlUI* pControl, int iIndex) override;
  int GetCount() const override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;

  CListHeaderUI* GetHeader() const { return m_pHeader; }
  CListBodyUI* GetList() const { return m_pList; }
  int GetCurSel() const { return m_iCurSel; }
  // Selects a row and sends "itemselect" (wParam new index, lParam old index).
  virtual bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
  void SetItemSelectedBkColor(DWORD c) { m_dwSelectedBkColor = c; }
  DWORD GetItemSelectedBkColor() const { return m_dwSelectedBkColor; }
  DWORD GetItemHotBkColor() const { return m_dwHotBkColor; }
  DWORD GetItemBkColor() const { return m_dwItemBkColor; }
  DWORD GetItemTextColor() const { return m_dwItemTextColor; }
  int GetItemFont() const { return m_iItemFont; }
  UINT GetItemTextStyle() const { return m_uItemTextStyle; }
  RECT GetItemTextPadding() const { return m_rcItemTextPadding; }
  // Column edges (window x coordinates) from the header items; one full-width column without.
  std::vector<std::pair<int, int>> GetColumns(const RECT& rowRc) const;
  SIZE GetScrollPos() const;
  SIZE GetScrollRange() const;
  void SetScrollPos(SIZE szPos) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void DoEvent(TEventUI& event) override;

 protected:
  CListHeaderUI* m_pHeader = nullptr;
  CListBodyUI* m_pList = nullptr;
  int m_iCurSel = -1;
  DWORD m_dwSelectedBkColor = 0xFFC1E3FF, m_dwHotBkColor = 0xFFE9F5FF, m_dwItemBkColor = 0;
  DWORD m_dwItemTextColor = 0xFF000000;
  int m_iItemFont = -1;
  UINT m_uItemTextStyle = CLabelUI::DT_LEFT | CLabelUI::DT_VCENTER | CLabelUI::DT_SINGLELINE;
  RECT m_rcItemTextPadding;
};

// A row that holds other controls.
class CListContainerElementUI : public CVerticalLayoutUI, public IListItemUI {
 public:
  LPCTSTR GetClass() const override { return L"ListContainerElementUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  int GetIndex() const override { return m_iIndex; }
  void SetIndex(int iIndex) override { m_iIndex = iIndex; }
  CListUI* GetOwner() override { return m_pOwner; }
  void SetOwner(CListUI* pOwner) override { m_pOwner = pOwner; }
  bool IsSelected() const override { return m_bSelected; }
  bool Select(bool bSelect = true) override;
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void PaintBkColor(QPainter& p) override;

 protected:
  int m_iIndex = -1;
  CListUI* m_pOwner = nullptr;
  bool m_bSelected = false;
};

// A row of text: one text per column; "{i image}" draws an image, "{x n}" skips n pixels.
class CListLabelElementUI : public CControlUI, public IListItemUI {
 public:
  LPCTSTR GetClass() const override { return L"ListLabelElementUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  int GetIndex() const override { return m_iIndex; }
  void SetIndex(int iIndex) override { m_iIndex = iIndex; }
  CListUI* GetOwner() override { return m_pOwner; }
  void SetOwner(CListUI* pOwner) override { m_pOwner = pOwner; }
  bool IsSelected() const override { return m_bSelected; }
  bool Select(bool bSelect = true) override;
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void PaintBkColor(QPainter& p) override;
  void PaintText(QPainter& p) override;
  SIZE EstimateSize(SIZE szAvailable) override;

 protected:
  void DrawRichText(QPainter& p, const QRect& rc, const CDuiString& text);
  int m_iIndex = -1;
  CListUI* m_pOwner = nullptr;
  bool m_bSelected = false;
};

class CListTextElementUI : public CListLabelElementUI {
 public:
  LPCTSTR GetClass() const override { return L"ListTextElementUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  CDuiString GetText(int iIndex) const;
  void SetText(int iIndex, LPCTSTR pstrText);
  using CListLabelElementUI::GetText;
  using CListLabelElementUI::SetText;
  void PaintText(QPainter& p) override;

 protected:
  std::vector<CDuiString> m_aTexts;
};

// Drop-down choice (QComboBox). Items are list label elements; each item's user data is its
// value. Choosing an item copies the value to the combo's user data and sends "itemselect".
class CComboUI : public CContainerUI {
 public:
  CComboUI();
  LPCTSTR GetClass() const override { return L"ComboUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;
  int GetCurSel() const { return m_iCurSel; }
  bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
  CDuiString GetText() const override;
  void SetEnabled(bool bEnable = true) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void DoPaint(QPainter& p) override;
  QComboBox* GetComboBox() const { return m_combo; }

 protected:
  int LayoutChildren(RECT rc) override;
  void OnWidgetGeometry() override;
  void RebuildBox();
  QComboBox* m_combo = nullptr;
  int m_iCurSel = -1;
  int m_iFont = -1;
  DWORD m_dwTextColor = 0xFF000000;
  bool m_bRebuilding = false;
};

// ---------------------------------------------------------------------------------------------
// Paint manager: one per window, plus process-wide settings.

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Process-wide. SetInstance creates the QApplication when there is none yet.
  static void SetInstance(void* hInst = nullptr);
  static void SetLang(LPCTSTR lang);  // "zh_cn" or "en"
  static CDuiString GetLang();
  static void SetResourcePath(LPCTSTR pStrPath);
  static CDuiString GetResourcePath();
  static CDuiString GetInstancePath();  // the executable's folder, ending with '/'
  // Text of an id in the current language (res/lang/<lang>.xml); the id itself when unknown.
  static CDuiString GetString(LPCTSTR id);
  static void AddString(LPCTSTR lang, LPCTSTR id, LPCTSTR text);
  // Runs the GUI event loop (which also handles window messages) until WM_QUIT.
  static int MessageLoop();
  static void Term();
  // Full path of a skin-relative file name ('\' becomes '/'); empty when not found. Looks in
  // the skin's folder, "<resource path>/res/", the resource path, then the added search paths.
  static CDuiString FindResourceFile(LPCTSTR name, LPCTSTR skinDir = nullptr);
  static void AddSearchPath(LPCTSTR dir);

  void Init(HWND hWnd, QWidget* host);
  HWND GetPaintWindow() const { return m_hWndPaint; }
  QWidget* GetHostWidget() const { return m_host; }
  bool AttachDialog(CControlUI* pControl);
  CControlUI* GetRoot() const { return m_pRoot; }
  CControlUI* FindControl(LPCTSTR pstrName) const;
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const;
  CControlUI* FindSubControlByClass(CControlUI* pParent, LPCTSTR pstrClass, int iIndex = 0);
  std::vector<CControlUI*> FindSubControlsByClass(CControlUI* pParent, LPCTSTR pstrClass);

  bool AddNotifier(INotifyUI* pControl);
  bool RemoveNotifier(INotifyUI* pControl);
  bool AddMessageFilter(IMessageFilterUI* pFilter);
  bool RemoveMessageFilter(IMessageFilterUI* pFilter);
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  void SendNotify(TNotifyUI& Msg, bool bAsync = false);
  void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool bAsync = false);

  // Control timers: each tick reaches the control's DoEvent as UIEVENT_TIMER; the plain
  // control turns it into a "timer" notification with the id in wParam.
  bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
  bool KillTimer(CControlUI* pControl, UINT nTimerID);
  void KillTimer(CControlUI* pControl);
  bool HasTimer(CControlUI* pControl, UINT nTimerID) const;

  void SetFocus(CControlUI* pControl);
  CControlUI* GetFocus() const { return m_pFocus; }

  SIZE GetInitSize() const { return m_szInitWindowSize; }
  void SetInitSize(int cx, int cy);
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetRoundCorner(int cx, int cy) { m_szRoundCorner = {cx, cy}; }
  RECT GetCaptionRect() const { return m_rcCaption; }
  void SetCaptionRect(RECT rc) { m_rcCaption = rc; }
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(int cx, int cy) { m_szMinWindow = {cx, cy}; }
  RECT GetSizeBox() const { return m_rcSizeBox; }
  void SetSizeBox(RECT rc) { m_rcSizeBox = rc; }
  // The folder of the skin this window was built from ('/'-terminated), for its images.
  CDuiString GetSkinDir() const { return m_sSkinDir; }
  void SetSkinDir(LPCTSTR dir) { m_sSkinDir = dir; }

  // Fonts declared by the skin (id -> family, pixel size, bold, underline, italic).
  void AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic,
               bool isDefault);
  struct FontInfo {
    CDuiString name;
    int size = 12;
    bool bold = false, underline = false, italic = false;
  };
  FontInfo GetFontInfo(int id) const;
  // Per-class default attribute lists from the skin's Default elements.
  void AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList);
  CDuiString GetDefaultAttributeList(LPCTSTR pStrControlName) const;

  // Relayouts the whole tree now (normally done on the next event-loop turn).
  void UpdateLayout();
  void NeedUpdate();
  // Controls report their destruction so no timer or focus refers to them.
  void ReapObjects(CControlUI* pControl);
  // Detaches the tree from this manager and deletes it on the next event-loop turn.
  void DetachAndReleaseRoot();

 private:
  struct TimerEntry;
  HWND m_hWndPaint = nullptr;
  QWidget* m_host = nullptr;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  std::vector<INotifyUI*> m_aNotifiers;
  std::vector<IMessageFilterUI*> m_aMessageFilters;
  std::vector<std::unique_ptr<TimerEntry>> m_aTimers;
  SIZE m_szInitWindowSize, m_szRoundCorner, m_szMinWindow;
  RECT m_rcCaption, m_rcSizeBox;
  std::map<int, FontInfo> m_fonts;
  int m_iDefaultFont = -1;
  std::map<CDuiString, CDuiString> m_defaultAttrs;
  CDuiString m_sSkinDir;
  bool m_bUpdatePending = false;
  std::shared_ptr<bool> m_alive;
};

// ---------------------------------------------------------------------------------------------
// Skin builder

// Builds a control tree from a skin file (see the format notes in skin_loader.cc).
class CDialogBuilder {
 public:
  // xml: a file name relative to "<resource path>/res/" (or the folder of the previous skin), or
  // an absolute path. Returns the root control, owned by the caller (or attached by the
  // window). pManager receives the Window attributes, fonts and defaults when given.
  CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr,
                     IDialogBuilderCallback* pCallback = nullptr,
                     CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
  // Makes a control of a built-in class name ("Button", "VerticalLayout", ...), or nullptr.
  static CControlUI* CreateBuiltinControl(LPCTSTR pstrClass);
  // Makes one of the programs' shared custom classes ("AniButton", "SliderEx", "ListEx",
  // "TileLayoutEx", "Menu", "MenuElement"), or nullptr; a window factory may call it.
  static CControlUI* CreateCustomControl(LPCTSTR pstrClass);
  const CDuiString& GetLastError() const { return m_sError; }

 private:
  CDuiString m_sError;
};

// ---------------------------------------------------------------------------------------------
// Windows

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  QWidget* GetHostWidget() const { return m_host; }

  // Creates the top-level window (frameless; its look comes from the skin). WS_VISIBLE shows it.
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = 0,
              int y = 0, int cx = 0, int cy = 0);
  HWND CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle = 0,
                       DWORD dwExStyle = 0);
  void SetIcon(UINT nRes);
  void CenterWindow();
  // Runs a nested loop (window messages included) until the window is destroyed; returns the
  // wParam of the WM_CLOSE that closed it (the code given to Close).
  UINT ShowModal();
  void Close(UINT nRet = IDOK);
  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  bool IsWindowVisible() const;
  bool IsMinimized() const;
  bool IsMaximized() const;
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  void ResizeClient(int cx = -1, int cy = -1);
  void SetWindowText(LPCTSTR title);
  CDuiString GetWindowText() const { return m_sTitle; }
  RECT GetWindowRect() const;  // screen coordinates
  void MoveWindow(int x, int y, int cx, int cy);
  void ClientToScreen(POINT& pt) const;
  // Clips the window to a rounded rectangle (window coordinates); an empty rect removes it.
  void SetWindowRoundRegion(RECT rc, int cx, int cy);
  HWND GetOwnerHWND() const { return m_hWndOwner; }
  // Brings the window to the foreground and gives it the focus.
  void BringToForeground();

  // Test seams for modal windows: answers queued here close the next ShowModal calls at once
  // (after "windowinit") with that code; a hook, when set, runs inside each modal loop instead
  // and may drive the window (it must close it).
  static void PushModalAnswer(UINT code);
  static void ClearModalAnswers();
  static void SetModalHook(std::function<void(CWindowWnd&)> hook);
  // The window object registered for a handle on this thread, or nullptr.
  static CWindowWnd* FromHandle(HWND hWnd);
  // True when a press at this client point should move the window (caption area).
  virtual bool IsCaptionPoint(POINT) const { return false; }

 protected:
  virtual LPCTSTR GetWindowClassName() const = 0;
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnFinalMessage(HWND hWnd);
  // Default handling: WM_CLOSE destroys the window, WM_SYSCOMMAND moves between states.
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnHostEvent(int /*qtEventType*/) {}
  // Runs once, on the event-loop turn after the window was first shown.
  virtual void OnFirstShow() {}
  void DestroyHost();

  HWND m_hWnd = nullptr;
  HWND m_hWndOwner = nullptr;
  QWidget* m_host = nullptr;
  CDuiString m_sTitle;
  DWORD m_dwStyle = 0, m_dwExStyle = 0;
  bool m_bFirstShowDone = false;

 private:
  friend class WindowHostWidget;
  friend struct WindowProcBridge;
  LRESULT RawProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  UINT* m_pModalResult = nullptr;
  QEventLoop* m_pModalLoop = nullptr;
  bool m_bDestroying = false;
  std::shared_ptr<bool> m_alive;
};

// The base of every window of both programs: loads its skin, delivers notifications and
// dispatches messages to the overridable handlers.
class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  virtual void InitWindow() {}
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(LPCTSTR pstrClass) override;
  static void Cleanup();

  CPaintManagerUI& GetPaintManager() { return m_PaintManager; }

 protected:
  virtual CDuiString GetSkinFolder() { return L"res/"; }
  virtual CDuiString GetSkinFile() = 0;
  LPCTSTR GetWindowClassName() const override { return L"VESKGUIFoundation"; }

  // Dispatch targets of Notify; OnClick also handles the title-bar buttons "closebtn",
  // "minbtn", "maxbtn" and "restorebtn".
  virtual void OnClick(TNotifyUI& msg);
  virtual void OnSelectChanged(TNotifyUI&) {}
  virtual void OnItemClick(TNotifyUI&) {}
  virtual void OnItemSelect(TNotifyUI&) {}
  virtual void OnTextChanged(TNotifyUI&) {}
  virtual void OnReturn(TNotifyUI&) {}
  virtual void OnTimer(TNotifyUI&) {}
  virtual void OnMenu(TNotifyUI&) {}
  virtual void OnValueChanged(TNotifyUI&) {}

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // Every message the toolkit does not handle itself, WM_USER range included.
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  // Applies the dialog frame: a rounded region (11,11)-(w-10,h-10) when the skin has a
  // round corner and the window is not minimised.
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  // SC_CLOSE becomes WM_CLOSE (wParam 0); a change of the maximised state swaps "maxbtn" and
  // "restorebtn".
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  void OnFirstShow() override;

 public:
  bool IsCaptionPoint(POINT pt) const override;

 protected:
  CPaintManagerUI m_PaintManager;
};

// ---------------------------------------------------------------------------------------------
// Tray icon: clicks arrive at the owner window as the callback message with the mouse message
// (WM_LBUTTONUP or WM_RBUTTONUP) in lParam.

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

// Screen position of the mouse cursor.
POINT GetCursorPoint();

// Input as a user would give it, through the control's Qt widget (tests and tools): a left or
// right click at the control's centre, or wheel notches (positive: up).
bool SimulateClick(CControlUI* pControl, bool bRightButton = false);
bool SimulateWheel(CControlUI* pControl, int notches);

}  // namespace DuiLib
