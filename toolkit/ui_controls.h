// The control base and the basic controls: labels, buttons, options, edits, progress bars and
// sliders. A control belongs to its parent container (or its window when it is the root) and
// owns its Qt widget. GUI thread only.
#pragma once

#include "toolkit/ui_base.h"

namespace DuiLib {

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
  // Reached by Tab ("tabstop" in a skin): the control takes the keyboard focus, shows it, and a
  // button or check box is pressed by Space or Enter.
  void SetTabStop(bool bTabStop);
  bool IsTabStop() const { return m_bTabStop; }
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
  bool m_bMenuUsed = false, m_bFocused = false, m_bTabStop = false;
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

// Input as a user would give it, through the control's Qt widget (tests and tools): a left or
// right click at the control's centre, or wheel notches (positive: up).
bool SimulateClick(CControlUI* pControl, bool bRightButton = false);
bool SimulateWheel(CControlUI* pControl, int notches);

}  // namespace DuiLib
