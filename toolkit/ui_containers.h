// Containers and layouts: vertical, horizontal, tab and tile. A container owns its children
// and deletes them with itself (unless told not to). GUI thread only.
#pragma once

#include "toolkit/ui_controls.h"

namespace DuiLib {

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

}  // namespace DuiLib
