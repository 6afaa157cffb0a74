// The programs' own control classes on top of the toolkit: animated button, slider with a
// progress bar, list and tile views with smooth wheel scrolling, popup menus, the drop shadow
// and the shared message numbers of tray icon and menus. GUI thread only; controls belong to
// their window's tree, a menu window deletes itself when it closes.
#pragma once

#include <map>

#include "toolkit/ui_lib.h"

namespace DuiLib {

// Posted by a tray icon to its window; lParam is WM_LBUTTONUP or WM_RBUTTONUP.
constexpr UINT UIMSG_TRAYICON = 3025;
// Posted by a menu to its owner's window: wParam = new[]'d copy of the item name (at most 63
// characters; the receiver delete[]s it), lParam = the owner control.
constexpr UINT UIMSG_MENUCLICK = 3027;

// Timer ids owned by the controls below.
constexpr UINT kSmoothScrollTimerId = 10;
constexpr UINT kAniButtonTimerId = 11;

// "animimage='file=... width=.. height=.. frame=.. interval=.. loop=.. dest=..'": frames side
// by side with a one-pixel gap; timer 11 advances one frame per tick.
class CAniButtonUI : public CButtonUI {
 public:
  LPCTSTR GetClass() const override { return L"AniButtonUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void SetAnimImage(LPCTSTR desc);
  void DoInit() override;
  void DoEvent(TEventUI& event) override;
  void PaintStatusImage(QPainter& p) override;

  int GetFrameCount() const { return static_cast<int>(m_frames.size()); }
  int GetCurrentFrame() const { return m_iFrame; }
  bool IsRunning() const { return m_iDirection != 0; }
  // Image description of frame i: the image followed by its source and dest rectangles.
  CDuiString GetFrameImage(int i) const;

 private:
  void Start(int direction);
  void Stop();
  std::vector<CDuiString> m_frames;
  int m_iFrame = 0;
  int m_iDirection = 0;  // +1 forward, -1 backward, 0 stopped
  int m_nInterval = 60;
  bool m_bLoop = false;
  bool m_bMouseLeaveAni = true;
};

// Slider with "progressimage" over the covered part, "fgpadding", "pgpadding", "thumbpadding"
// (l,t,r,b each) and "showpgvalue" (the value drawn as "N%").
class CSliderExUI : public CSliderUI {
 public:
  LPCTSTR GetClass() const override { return L"SliderExUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  RECT GetThumbRect() const override;
  void PaintStatusImage(QPainter& p) override;
  void PaintText(QPainter& p) override;
  // The progress image with its source and dest for the current value.
  CDuiString GetProgressImageDesc() const;
  CDuiString GetValueText() const;

 private:
  CDuiString m_sProgressImage;
  RECT m_rcFgPadding, m_rcPgPadding, m_rcThumbPadding;
  bool m_bShowPgValue = false;
};

// Wheel notches give a speed that glides out over several 50 ms ticks of timer 10.
class SmoothWheel {
 public:
  // Applies one notch (up: towards the top). Returns the number of glide steps started.
  int Notch(bool up);
  // One tick: decrements the steps left and returns the pixels to move (positive: towards the
  // top), or 0 when the glide is over (then everything is reset and the timer should stop).
  // pos/range: the current scroll position and its maximum, to stop at either end.
  int Tick(int pos, int range);
  void Reset() { speed = steps = left = 0; }
  int speed = 0;  // s
  int steps = 0;  // n
  int left = 0;   // r
};

class CListExUI : public CListUI {
 public:
  LPCTSTR GetClass() const override { return L"ListExUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void DoEvent(TEventUI& event) override;
  const SmoothWheel& GetSmoothWheel() const { return m_wheel; }

 private:
  SmoothWheel m_wheel;
};

class CTileLayoutExUI : public CTileLayoutUI {
 public:
  CTileLayoutExUI() { EnableScrollBar(true); }
  LPCTSTR GetClass() const override { return L"TileLayoutExUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void DoEvent(TEventUI& event) override;
  const SmoothWheel& GetSmoothWheel() const { return m_wheel; }

 private:
  SmoothWheel m_wheel;
};

class CMenuUI : public CListUI {
 public:
  LPCTSTR GetClass() const override { return L"MenuUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
};

// A menu item: a list row that shows its text when it has no children of its own.
class CMenuElementUI : public CListContainerElementUI {
 public:
  CMenuElementUI();
  LPCTSTR GetClass() const override { return L"MenuElementUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void DoPaint(QPainter& p) override;

 private:
  DWORD m_dwTextColor = 0xFF333333;
  int m_iFont = -1;
  RECT m_rcTextPadding{24, 0, 8, 0};
  CDuiString m_sIcon;
};

// What the opener tells a menu about the program's state.
struct MenuOptions {
  bool main_window_visible = true;  // "menu.tray.mainwnd" reads hide or show
  int is_update = 0;                // "panel.update.warning" shows only for 1
};

// A popup menu window built from a menu skin ("Menu" and "MenuElement" classes).
class CMenuWnd : public WindowImplBase {
 public:
  using Options = MenuOptions;
  // Opens the menu at a screen point, owned by pOwner's window; returns the (self-deleting)
  // menu window, or nullptr when the skin could not be built.
  static CMenuWnd* Show(CControlUI* pOwner, LPCTSTR xml, POINT point, DWORD flags = 0,
                        Options options = {});
  // The menu currently open, if any (tests).
  static CMenuWnd* GetActiveMenu();

  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(LPCTSTR pstrClass) override;

 protected:
  CDuiString GetSkinFile() override { return m_sXml; }
  CDuiString GetSkinFolder() override { return L"res/"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnHostEvent(int qtEventType) override;

 private:
  CMenuWnd() = default;
  CDuiString m_sXml;
  CControlUI* m_pOwner = nullptr;
  HWND m_hOwnerWnd = nullptr;
  POINT m_ptBase;
  Options m_options;
  bool m_bWasActive = false;
};

// A translucent click-through window behind its owner, drawn from a nine-part image
// description ("file='bg_main_shadow.png' corner='30,30,30,30'"). Follows the owner's moves,
// sizes and visibility; dies with the owner.
class CWndShadow {
 public:
  explicit CWndShadow(LPCTSTR imageDesc = L"file='bg_main_shadow.png' corner='20,20,20,20'");
  ~CWndShadow();
  CWndShadow(const CWndShadow&) = delete;
  CWndShadow& operator=(const CWndShadow&) = delete;
  // True when the platform draws translucent windows; otherwise no shadow is ever shown.
  static bool Initialize();
  void SetImage(LPCTSTR imageDesc);
  bool Attach(HWND hWndOwner);
  bool Attach(CWindowWnd* pOwner);
  QWidget* GetShadowWidget() const;
  bool IsShown() const;

 private:
  friend class ShadowFilter;
  void Follow();
  CDuiString m_sImage;
  QWidget* m_shadow = nullptr;
  QObject* m_filter = nullptr;
  CWindowWnd* m_pOwner = nullptr;
};

}  // namespace DuiLib
