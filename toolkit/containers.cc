// Containers and layouts: the container base and the vertical, horizontal, tab and tile
// layouts.

#include <QScrollBar>
#include <algorithm>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// CContainerUI

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
  for (CControlUI* c : m_items) delete c;
  m_items.clear();
}

LPVOID CContainerUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Container")) return this;
  if (Eq(n, L"IContainer")) return static_cast<IContainerUI*>(this);
  return CControlUI::GetInterface(n);
}

CControlUI* CContainerUI::GetItemAt(int i) const {
  return (i >= 0 && i < GetCount()) ? m_items[i] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* c) const {
  auto it = std::find(m_items.begin(), m_items.end(), c);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* c, int i) {
  int old = GetItemIndex(c);
  if (old < 0 || i < 0 || i >= GetCount()) return false;
  m_items.erase(m_items.begin() + old);
  m_items.insert(m_items.begin() + i, c);
  NeedUpdate();
  return true;
}

bool CContainerUI::Add(CControlUI* c) { return AddAt(c, GetCount()); }

bool CContainerUI::AddAt(CControlUI* c, int i) {
  if (!c || i < 0 || i > GetCount()) return false;
  m_items.insert(m_items.begin() + i, c);
  c->SetManager(m_pManager, this, true);
  c->AttachWidget(GetWidget());
  if (m_vscroll) m_vscroll->raise();
  NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* c, bool keep) {
  int i = GetItemIndex(c);
  return i >= 0 && RemoveAt(i, keep);
}

bool CContainerUI::RemoveAt(int i, bool keep) {
  CControlUI* c = GetItemAt(i);
  if (!c) return false;
  m_items.erase(m_items.begin() + i);
  if (keep) {
    c->AttachWidget(nullptr);
    c->SetManager(nullptr, nullptr, false);
  } else {
    delete c;
  }
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(m_items);
  for (CControlUI* c : items) delete c;
  m_nScrollPos = 0;
  NeedUpdate();
}

void CContainerUI::SetInset(RECT rc) {
  m_rcInset = rc;
  NeedUpdate();
}
void CContainerUI::SetChildPadding(int p) {
  m_iChildPadding = p;
  NeedUpdate();
}

void CContainerUI::SetVisible(bool b) { CControlUI::SetVisible(b); }

void CContainerUI::SetEnabled(bool b) {
  CControlUI::SetEnabled(b);
  for (CControlUI* c : m_items) c->SetEnabled(b);
}

void CContainerUI::SetManager(CPaintManagerUI* pm, CControlUI* parent, bool init) {
  for (CControlUI* c : m_items) c->SetManager(pm, this, init);
  CControlUI::SetManager(pm, parent, init);
}

void CContainerUI::AttachWidget(QWidget* parent) { CControlUI::AttachWidget(parent); }

void CContainerUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"inset")
    SetInset(ParseRect(v));
  else if (name == L"childpadding")
    SetChildPadding(ParseInt(v));
  else if (name == L"mousechild")
    SetMouseChildEnabled(ParseBool(v));
  else if (name == L"vscrollbar")
    EnableScrollBar(ParseBool(v), false);
  else if (name == L"hscrollbar") {
  } else
    CControlUI::SetAttribute(n, v);
}

void CContainerUI::EnableScrollBar(bool v, bool) {
  m_bVScroll = v;
  if (v && !m_vscroll) {
    m_vscroll = new QScrollBar(Qt::Vertical, GetWidget());
    m_vscroll->hide();
    m_vscroll->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{background:transparent;width:8px;margin:0}"
        "QScrollBar::handle:vertical{background:#C8C8C8;border-radius:4px;min-height:20px}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
        "QScrollBar::add-page,QScrollBar::sub-page{background:none}"));
    QObject::connect(m_vscroll, &QScrollBar::valueChanged, m_vscroll, [this](int value) {
      if (value != m_nScrollPos) SetScrollPos({0, value});
    });
  }
  NeedUpdate();
}

SIZE CContainerUI::GetScrollPos() const { return {0, m_nScrollPos}; }
SIZE CContainerUI::GetScrollRange() const { return {0, m_nScrollRange}; }

void CContainerUI::SetScrollPos(SIZE sz) {
  int pos = std::clamp(static_cast<int>(sz.cy), 0, m_nScrollRange);
  if (pos == m_nScrollPos) return;
  m_nScrollPos = pos;
  if (m_vscroll && m_vscroll->value() != pos) m_vscroll->setValue(pos);
  SetPos(m_rcItem);
}

void CContainerUI::LineUp() { SetScrollPos({0, m_nScrollPos - 30}); }
void CContainerUI::LineDown() { SetScrollPos({0, m_nScrollPos + 30}); }

RECT CContainerUI::InnerRect() const {
  RECT rc = m_rcItem;
  rc.left += m_rcInset.left;
  rc.top += m_rcInset.top;
  rc.right -= m_rcInset.right;
  rc.bottom -= m_rcInset.bottom;
  if (m_vscroll && m_vscroll->isVisible()) rc.right -= m_vscroll->width();
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

void CContainerUI::LayoutFloat(CControlUI* c) {
  RECT f = c->GetFloatPos();
  RECT rc{m_rcItem.left + f.left, m_rcItem.top + f.top, m_rcItem.left + f.right,
          m_rcItem.top + f.bottom};
  if (f.right <= f.left) rc.right = rc.left + c->GetFixedWidth();
  if (f.bottom <= f.top) rc.bottom = rc.top + c->GetFixedHeight();
  c->SetPos(rc);
}

int CContainerUI::LayoutChildren(RECT rc) {
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      LayoutFloat(c);
      continue;
    }
    RECT p = c->GetPadding();
    RECT r{rc.left + p.left, rc.top + p.top - m_nScrollPos, rc.right - p.right,
           rc.bottom - p.bottom - m_nScrollPos};
    SIZE sz = c->EstimateSize({rc.right - rc.left, rc.bottom - rc.top});
    if (sz.cx > 0) r.right = r.left + sz.cx;
    if (sz.cy > 0) r.bottom = r.top + sz.cy;
    c->SetPos(r);
  }
  return rc.bottom - rc.top;
}

void CContainerUI::UpdateScrollBar(int content, int view) {
  m_nScrollRange = std::max(0, content - view);
  if (m_vscroll) {
    m_vscroll->blockSignals(true);
    m_vscroll->setRange(0, m_nScrollRange);
    m_vscroll->setPageStep(std::max(1, view));
    m_vscroll->setSingleStep(30);
    m_vscroll->setValue(m_nScrollPos);
    m_vscroll->blockSignals(false);
  }
}

void CContainerUI::SetPos(RECT rc, bool inv) {
  CControlUI::SetPos(rc, inv);
  if (m_bInLayout) return;
  m_bInLayout = true;
  for (int pass = 0; pass < 3; ++pass) {
    RECT inner = InnerRect();
    int view = inner.bottom - inner.top;
    int content = LayoutChildren(inner);
    if (!m_bVScroll) break;
    UpdateScrollBar(content, view);
    bool need = m_nScrollRange > 0;
    int clamped = std::clamp(m_nScrollPos, 0, m_nScrollRange);
    bool changed = false;
    if (m_vscroll && need != m_vscroll->isVisible()) {
      m_vscroll->setVisible(need);
      changed = true;
    }
    if (clamped != m_nScrollPos) {
      m_nScrollPos = clamped;
      changed = true;
    }
    if (m_vscroll && need) {
      int w = 8;
      m_vscroll->setGeometry(
          GetWidth() - w - m_rcInset.right, m_rcInset.top, w,
          std::max(0, static_cast<int>(GetHeight() - m_rcInset.top - m_rcInset.bottom)));
      m_vscroll->raise();
    }
    if (!changed) break;
  }
  m_bInLayout = false;
}

void CContainerUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SCROLLWHEEL && m_bVScroll && m_nScrollRange > 0) {
    if (event.wParam == 0)
      LineUp();
    else
      LineDown();
    return;
  }
  CControlUI::DoEvent(event);
}

CControlUI* CContainerUI::FindSubControl(LPCTSTR name) {
  for (CControlUI* c : m_items)
    if (CControlUI* f = c->FindControlByName(name)) return f;
  return nullptr;
}

CControlUI* CContainerUI::FindControlByName(LPCTSTR name) {
  if (CControlUI* self = CControlUI::FindControlByName(name)) return self;
  return FindSubControl(name);
}

void CContainerUI::CollectControls(std::vector<CControlUI*>& out) {
  out.push_back(this);
  for (CControlUI* c : m_items) c->CollectControls(out);
}

// ---------------------------------------------------------------------------------------------
// Layouts

// Both layouts stack children the same way along their own axis ("along"), sizing them on the
// other ("across"); this routine is written once with the axis as a parameter.
int CContainerUI::StackChildren(RECT rc, bool vertical) {
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  const int room = vertical ? height : width;
  const int cross_room = vertical ? width : height;
  auto along = [vertical](SIZE s) { return static_cast<int>(vertical ? s.cy : s.cx); };
  auto across = [vertical](SIZE s) { return static_cast<int>(vertical ? s.cx : s.cy); };
  auto pad_along = [vertical](RECT p) { return static_cast<int>(vertical ? p.top : p.left); };
  auto pad_along_end = [vertical](RECT p) {
    return static_cast<int>(vertical ? p.bottom : p.right);
  };
  auto pad_across = [vertical](RECT p) { return static_cast<int>(vertical ? p.left : p.top); };
  auto pad_across_end = [vertical](RECT p) {
    return static_cast<int>(vertical ? p.right : p.bottom);
  };
  auto clamp_along = [vertical](CControlUI* c, int v) {
    return vertical ? std::clamp(v, c->GetMinHeight(), c->GetMaxHeight())
                    : std::clamp(v, c->GetMinWidth(), c->GetMaxWidth());
  };
  auto clamp_across = [vertical](CControlUI* c, int v) {
    return vertical ? std::clamp(v, c->GetMinWidth(), c->GetMaxWidth())
                    : std::clamp(v, c->GetMinHeight(), c->GetMaxHeight());
  };

  int adjustables = 0, fixed = 0, counted = 0;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    SIZE sz = c->EstimateSize({width, height});
    RECT p = c->GetPadding();
    if (along(sz) == 0)
      ++adjustables;
    else
      fixed += clamp_along(c, along(sz));
    fixed += pad_along(p) + pad_along_end(p);
    ++counted;
  }
  if (counted > 1) fixed += (counted - 1) * m_iChildPadding;
  int expand = adjustables ? std::max(0, room - fixed) / adjustables : 0;
  int remainder = adjustables ? std::max(0, room - fixed) - expand * adjustables : 0;
  // A vertical stack scrolls along its axis; a horizontal one moves its row up by the scroll.
  const int start = vertical ? rc.top - m_nScrollPos : rc.left;
  const int cross_start = vertical ? rc.left : rc.top - m_nScrollPos;
  int pos = start;
  int seen = 0, seenAdj = 0;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      LayoutFloat(c);
      continue;
    }
    SIZE sz = c->EstimateSize({width, height});
    RECT p = c->GetPadding();
    int len = along(sz);
    if (len == 0) len = expand + (++seenAdj == adjustables ? remainder : 0);
    len = clamp_along(c, len);
    int thick = across(sz) > 0 ? across(sz) : cross_room - pad_across(p) - pad_across_end(p);
    thick = clamp_across(c, thick);
    if (seen++) pos += m_iChildPadding;
    const int a = pos + pad_along(p), b = cross_start + pad_across(p);
    if (vertical)
      c->SetPos({b, a, b + thick, a + len});
    else
      c->SetPos({a, b, a + len, b + thick});
    pos += pad_along(p) + len + pad_along_end(p);
  }
  // The content height: the stacked extent of a column, the given height of a row.
  return vertical ? pos - start : height;
}

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"VerticalLayout")) return this;
  return CContainerUI::GetInterface(n);
}

SIZE CVerticalLayoutUI::EstimateSize(SIZE avail) { return CContainerUI::EstimateSize(avail); }

int CVerticalLayoutUI::LayoutChildren(RECT rc) { return StackChildren(rc, true); }

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"HorizontalLayout")) return this;
  return CContainerUI::GetInterface(n);
}

SIZE CHorizontalLayoutUI::EstimateSize(SIZE avail) { return CContainerUI::EstimateSize(avail); }

int CHorizontalLayoutUI::LayoutChildren(RECT rc) { return StackChildren(rc, false); }

LPVOID CTabLayoutUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"TabLayout")) return this;
  return CContainerUI::GetInterface(n);
}

bool CTabLayoutUI::Add(CControlUI* c) { return AddAt(c, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* c, int i) {
  if (!CContainerUI::AddAt(c, i)) return false;
  if (m_iCurSel < 0 && c->IsVisible()) {
    m_iCurSel = GetItemIndex(c);
  } else {
    if (i <= m_iCurSel) ++m_iCurSel;
    c->SetVisible(false);
  }
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* c, bool keep) {
  int i = GetItemIndex(c);
  if (!CContainerUI::Remove(c, keep)) return false;
  if (i == m_iCurSel) {
    m_iCurSel = -1;
    if (GetCount() > 0) SelectItem(0);
  } else if (i < m_iCurSel) {
    --m_iCurSel;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int i) {
  if (i < 0 || i >= GetCount()) return false;
  m_iCurSel = i;
  for (int k = 0; k < GetCount(); ++k) m_items[k]->SetVisible(k == i);
  NeedUpdate();
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* c) { return SelectItem(GetItemIndex(c)); }

void CTabLayoutUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  if (Eq(n, L"selectedid")) {
    SelectItem(ParseInt(v));
    return;
  }
  CContainerUI::SetAttribute(n, v);
}

CTileLayoutUI::CTileLayoutUI() = default;

LPVOID CTileLayoutUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"TileLayout")) return this;
  return CContainerUI::GetInterface(n);
}

void CTileLayoutUI::SetItemSize(SIZE sz) {
  m_szItem = sz;
  NeedUpdate();
}
void CTileLayoutUI::SetColumns(int n) {
  m_nColumns = n;
  NeedUpdate();
}

void CTileLayoutUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  if (Eq(n, L"itemsize"))
    SetItemSize(ParseSize(v));
  else if (Eq(n, L"columns"))
    SetColumns(ParseInt(v));
  else
    CContainerUI::SetAttribute(n, v);
}

int CTileLayoutUI::LayoutChildren(RECT rc) {
  int width = rc.right - rc.left;
  int gap = m_iChildPadding;
  int cols = m_nColumns;
  if (cols <= 0) cols = m_szItem.cx > 0 ? std::max(1, (width + gap) / (int(m_szItem.cx) + gap)) : 1;
  int cellW = (m_nColumns <= 0 && m_szItem.cx > 0) ? m_szItem.cx
                                                   : std::max(0, (width - (cols - 1) * gap) / cols);
  int k = 0, cellH = m_szItem.cy;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      LayoutFloat(c);
      continue;
    }
    int h = cellH > 0 ? cellH : (c->GetFixedHeight() > 0 ? c->GetFixedHeight() : cellW);
    if (cellH <= 0) cellH = h;
    int row = k / cols, col = k % cols;
    int x = rc.left + col * (cellW + gap);
    int y = rc.top - m_nScrollPos + row * (cellH + gap);
    RECT p = c->GetPadding();
    int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : cellW - p.left - p.right;
    int hh = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : cellH - p.top - p.bottom;
    c->SetPos({x + p.left, y + p.top, x + p.left + w, y + p.top + hh});
    ++k;
  }
  int rows = (k + cols - 1) / cols;
  return rows > 0 ? rows * cellH + (rows - 1) * gap : 0;
}

}  // namespace DuiLib
