// Lists (header, body, rows of labels, text or controls) and the combo box that drops one
// down. A list owns its header, its body and the rows in it; a combo owns its items. GUI
// thread only.
#pragma once

#include "toolkit/ui_containers.h"

namespace DuiLib {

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

}  // namespace DuiLib
