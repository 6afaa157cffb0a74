// Lists (header, body, label, text and container rows) and the combo box.

#include <QComboBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// Lists

LPVOID CListHeaderUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"ListHeader")) return this;
  return CHorizontalLayoutUI::GetInterface(n);
}

SIZE CListHeaderUI::EstimateSize(SIZE avail) {
  SIZE s = CHorizontalLayoutUI::EstimateSize(avail);
  if (s.cy == 0) s.cy = 24;
  return s;
}

void CListBodyUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SCROLLWHEEL && m_pOwner) {
    m_pOwner->DoEvent(event);
    return;
  }
  CVerticalLayoutUI::DoEvent(event);
}

CListUI::CListUI() {
  m_pList = new CListBodyUI(this);
  m_pList->EnableScrollBar(true);
  CVerticalLayoutUI::AddAt(m_pList, 0);
}

LPVOID CListUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"List")) return this;
  return CVerticalLayoutUI::GetInterface(n);
}

CControlUI* CListUI::GetItemAt(int i) const { return m_pList->GetItemAt(i); }
int CListUI::GetItemIndex(CControlUI* c) const { return m_pList->GetItemIndex(c); }
int CListUI::GetCount() const { return m_pList->GetCount(); }

static void Reindex(CListBodyUI* body) {
  for (int i = 0; i < body->GetCount(); ++i)
    if (auto* li = static_cast<IListItemUI*>(body->GetItemAt(i)->GetInterface(L"ListItem")))
      li->SetIndex(i);
}

bool CListUI::SetItemIndex(CControlUI* c, int i) {
  if (!m_pList->SetItemIndex(c, i)) return false;
  Reindex(m_pList);
  return true;
}

bool CListUI::Add(CControlUI* c) {
  if (c && c->GetInterface(L"ListHeader")) {
    if (m_pHeader) CVerticalLayoutUI::Remove(m_pHeader);
    m_pHeader = static_cast<CListHeaderUI*>(c);
    return CVerticalLayoutUI::AddAt(c, 0);
  }
  return AddAt(c, GetCount());
}

bool CListUI::AddAt(CControlUI* c, int i) {
  if (!c) return false;
  if (c->GetInterface(L"ListHeader")) return Add(c);
  if (auto* li = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))) li->SetOwner(this);
  if (!m_pList->AddAt(c, i)) return false;
  Reindex(m_pList);
  if (m_iCurSel >= i) ++m_iCurSel;
  return true;
}

bool CListUI::Remove(CControlUI* c, bool keep) {
  int i = GetItemIndex(c);
  if (i < 0) {
    if (c == m_pHeader) {
      m_pHeader = nullptr;
      return CVerticalLayoutUI::Remove(c, keep);
    }
    return false;
  }
  return RemoveAt(i, keep);
}

bool CListUI::RemoveAt(int i, bool keep) {
  if (!m_pList->RemoveAt(i, keep)) return false;
  Reindex(m_pList);
  if (i == m_iCurSel)
    m_iCurSel = -1;
  else if (i < m_iCurSel)
    --m_iCurSel;
  return true;
}

void CListUI::RemoveAll() {
  m_iCurSel = -1;
  m_pList->RemoveAll();
}

bool CListUI::SelectItem(int i, bool, bool trigger) {
  if (i == m_iCurSel) return true;
  int old = m_iCurSel;
  if (CControlUI* c = GetItemAt(old))
    if (auto* li = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))) li->Select(false);
  if (i < 0 || i >= GetCount()) {
    m_iCurSel = -1;
    return false;
  }
  CControlUI* c = GetItemAt(i);
  auto* li = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"));
  if (!li) return false;
  m_iCurSel = i;
  li->Select(true);
  // Keep the row in view.
  const RECT& body = m_pList->GetPos();
  const RECT& row = c->GetPos();
  SIZE pos = m_pList->GetScrollPos();
  if (row.top < body.top)
    m_pList->SetScrollPos({0, pos.cy - (body.top - row.top)});
  else if (row.bottom > body.bottom)
    m_pList->SetScrollPos({0, pos.cy + (row.bottom - body.bottom)});
  if (trigger && m_pManager)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(i), old);
  return true;
}

std::vector<std::pair<int, int>> CListUI::GetColumns(const RECT& row) const {
  std::vector<std::pair<int, int>> cols;
  int x = row.left;
  if (m_pHeader && m_pHeader->GetCount() > 0) {
    int n = m_pHeader->GetCount();
    for (int i = 0; i < n; ++i) {
      CControlUI* h = m_pHeader->GetItemAt(i);
      int w = h->GetFixedWidth();
      if (w <= 0) w = std::max(0, static_cast<int>(row.right) - x);
      cols.emplace_back(x, std::min<int>(x + w, row.right));
      x += w;
    }
  } else {
    cols.emplace_back(row.left, row.right);
  }
  return cols;
}

SIZE CListUI::GetScrollPos() const { return m_pList->GetScrollPos(); }
SIZE CListUI::GetScrollRange() const { return m_pList->GetScrollRange(); }
void CListUI::SetScrollPos(SIZE sz) { m_pList->SetScrollPos(sz); }

void CListUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"header") {
    if (m_pHeader) m_pHeader->SetVisible(!Eq(v, L"hidden"));
  } else if (name == L"itemselectedbkcolor")
    m_dwSelectedBkColor = CRenderEngine::ParseColor(v);
  else if (name == L"itemhotbkcolor")
    m_dwHotBkColor = CRenderEngine::ParseColor(v);
  else if (name == L"itembkcolor")
    m_dwItemBkColor = CRenderEngine::ParseColor(v);
  else if (name == L"itemtextcolor")
    m_dwItemTextColor = CRenderEngine::ParseColor(v);
  else if (name == L"itemfont")
    m_iItemFont = ParseInt(v);
  else if (name == L"itemalign")
    m_uItemTextStyle = ParseAlign(m_uItemTextStyle, CDuiString(v));
  else if (name == L"itemtextpadding")
    m_rcItemTextPadding = ParseRect(v);
  else if (name == L"vscrollbar")
    m_pList->EnableScrollBar(ParseBool(v));
  else
    CVerticalLayoutUI::SetAttribute(n, v);
}

void CListUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SCROLLWHEEL) {
    if (event.wParam == 0)
      m_pList->LineUp();
    else
      m_pList->LineDown();
    return;
  }
  CVerticalLayoutUI::DoEvent(event);
}

// Row behaviour shared by the element classes.
template <typename Row>
static void RowEvent(Row* row, CPaintManagerUI* pm, CListUI* owner, UINT& state, TEventUI& e,
                     bool& handled) {
  handled = true;
  switch (e.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      if (row->IsEnabled()) {
        if (e.Type == UIEVENT_BUTTONDOWN && pm) {
          TNotifyUI msg;
          msg.sType = DUI_MSGTYPE_ITEMCLICK;
          msg.pSender = row;
          msg.ptMouse = e.ptMouse;
          pm->SendNotify(msg);
        }
        if (owner) owner->SelectItem(row->GetIndex(), true);
      }
      return;
    case UIEVENT_DBLCLICK:
      if (row->IsEnabled() && pm) {
        pm->SendNotify(row, DUI_MSGTYPE_ITEMDBCLICK);
        row->Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      state |= CControlUI::UISTATE_HOT;
      row->Invalidate();
      return;
    case UIEVENT_MOUSELEAVE:
      state &= ~CControlUI::UISTATE_HOT;
      row->Invalidate();
      return;
    default:
      handled = false;
  }
}

// A row's background: the owner's selected or hot colour, else its own, else the owner's.
static DWORD RowBkColor(CListUI* owner, DWORD own, bool selected, bool hot) {
  if (!owner) return own;
  if (selected) return owner->GetItemSelectedBkColor();
  if (hot && owner->GetItemHotBkColor()) return owner->GetItemHotBkColor();
  return own ? own : owner->GetItemBkColor();
}

LPVOID CListContainerElementUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"ListItem")) return static_cast<IListItemUI*>(this);
  if (Eq(n, L"ListContainerElement")) return this;
  return CVerticalLayoutUI::GetInterface(n);
}

bool CListContainerElementUI::Select(bool b) {
  m_bSelected = b;
  Invalidate();
  return true;
}

bool CListContainerElementUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
  return true;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  bool handled = false;
  RowEvent(this, m_pManager, m_pOwner, m_uButtonState, event, handled);
  if (!handled) CVerticalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::PaintBkColor(QPainter& p) {
  CRenderEngine::DrawColor(p, LocalRect(),
                           RowBkColor(m_pOwner, m_dwBackColor, m_bSelected, IsHot()));
}

LPVOID CListLabelElementUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"ListItem")) return static_cast<IListItemUI*>(this);
  if (Eq(n, L"ListLabelElement")) return this;
  return CControlUI::GetInterface(n);
}

bool CListLabelElementUI::Select(bool b) {
  m_bSelected = b;
  Invalidate();
  return true;
}

bool CListLabelElementUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
  return true;
}

void CListLabelElementUI::DoEvent(TEventUI& event) {
  bool handled = false;
  RowEvent(this, m_pManager, m_pOwner, m_uButtonState, event, handled);
  if (!handled) CControlUI::DoEvent(event);
}

SIZE CListLabelElementUI::EstimateSize(SIZE avail) {
  SIZE s = CControlUI::EstimateSize(avail);
  if (s.cy == 0) s.cy = 24;
  return s;
}

void CListLabelElementUI::PaintBkColor(QPainter& p) {
  CRenderEngine::DrawColor(p, LocalRect(),
                           RowBkColor(m_pOwner, m_dwBackColor, m_bSelected, IsHot()));
}

void CListLabelElementUI::DrawRichText(QPainter& p, const QRect& rc, const CDuiString& text) {
  QFont f = FontFor(m_pManager, m_pOwner ? m_pOwner->GetItemFont() : -1);
  QFontMetrics fm(f);
  RECT pad = m_pOwner ? m_pOwner->GetItemTextPadding() : RECT{};
  QRect area = rc.adjusted(pad.left, pad.top, -pad.right, -pad.bottom);
  UINT style = m_pOwner ? m_pOwner->GetItemTextStyle() : CLabelUI::DT_VCENTER;
  DWORD color = m_pOwner ? m_pOwner->GetItemTextColor() : 0xFF000000;
  p.save();
  p.setClipRect(rc);
  p.setFont(f);
  p.setPen(ToQColor(color));
  int x = area.left();
  size_t i = 0;
  QString plain;
  auto flush = [&] {
    if (plain.isEmpty()) return;
    int valign = (style & CLabelUI::DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
    int halign = (style & CLabelUI::DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
    QString t = fm.elidedText(plain, Qt::ElideRight, std::max(0, area.right() - x));
    p.drawText(QRect(x, area.top(), area.right() - x, area.height()), valign | halign, t);
    x += fm.horizontalAdvance(t);
    plain.clear();
  };
  while (i < text.size()) {
    if (text[i] == L'{' && i + 2 < text.size() && (text[i + 1] == L'i' || text[i + 1] == L'x') &&
        text[i + 2] == L' ') {
      size_t end = text.find(L'}', i);
      if (end != std::wstring::npos) {
        flush();
        CDuiString arg(text.substr(i + 3, end - i - 3));
        if (text[i + 1] == L'x') {
          x += ParseInt(arg.c_str());
        } else {
          CDuiString path = CPaintManagerUI::FindResourceFile(
              arg.c_str(), m_pManager ? m_pManager->GetSkinDir().c_str() : nullptr);
          QPixmap img = path.empty() ? QPixmap() : LoadPixmap(path);
          if (!img.isNull()) {
            int y = area.top() + (area.height() - img.height()) / 2;
            p.drawPixmap(x, y, img);
            x += img.width();
          }
        }
        i = end + 1;
        continue;
      }
    }
    plain.append(QChar(static_cast<char16_t>(text[i] <= 0xFFFF ? text[i] : 0xFFFD)));
    ++i;
  }
  flush();
  p.restore();
}

void CListLabelElementUI::PaintText(QPainter& p) { DrawRichText(p, LocalRect(), GetText()); }

LPVOID CListTextElementUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"ListTextElement")) return this;
  return CListLabelElementUI::GetInterface(n);
}

CDuiString CListTextElementUI::GetText(int i) const {
  return (i >= 0 && i < static_cast<int>(m_aTexts.size())) ? m_aTexts[i] : CDuiString();
}

void CListTextElementUI::SetText(int i, LPCTSTR t) {
  if (i < 0) return;
  if (static_cast<int>(m_aTexts.size()) <= i) m_aTexts.resize(i + 1);
  m_aTexts[i] = t ? t : L"";
  Invalidate();
}

void CListTextElementUI::PaintText(QPainter& p) {
  if (!m_pOwner) {
    CListLabelElementUI::PaintText(p);
    return;
  }
  auto cols = m_pOwner->GetColumns(m_rcItem);
  for (size_t i = 0; i < cols.size() && i < m_aTexts.size(); ++i) {
    QRect rc(cols[i].first - m_rcItem.left, 0, cols[i].second - cols[i].first, GetHeight());
    DrawRichText(p, rc, m_aTexts[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// CComboUI

CComboUI::CComboUI() {
  m_combo = new QComboBox(GetWidget());
  GetWidget()->setFocusProxy(m_combo);
  QObject::connect(m_combo, &QComboBox::activated, m_combo, [this](int index) {
    if (!m_bRebuilding) SelectItem(index, false, true);
  });
}

LPVOID CComboUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Combo")) return this;
  return CContainerUI::GetInterface(n);
}

void CComboUI::RebuildBox() {
  m_bRebuilding = true;
  m_combo->clear();
  for (CControlUI* c : m_items) m_combo->addItem(Q(c->GetText()));
  m_combo->setCurrentIndex(m_iCurSel);
  m_bRebuilding = false;
}

bool CComboUI::Add(CControlUI* c) { return AddAt(c, GetCount()); }

bool CComboUI::AddAt(CControlUI* c, int i) {
  if (!c || i < 0 || i > GetCount()) return false;
  m_items.insert(m_items.begin() + i, c);
  c->SetManager(m_pManager, this, true);
  if (auto* li = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))) li->SetIndex(i);
  if (m_iCurSel >= i) ++m_iCurSel;
  if (m_iCurSel < 0) {  // the first item shows until something else is chosen
    m_iCurSel = 0;
    SetUserData(m_items[0]->GetUserData().c_str());
  }
  RebuildBox();
  return true;
}

bool CComboUI::Remove(CControlUI* c, bool keep) {
  int i = GetItemIndex(c);
  return i >= 0 && RemoveAt(i, keep);
}

bool CComboUI::RemoveAt(int i, bool keep) {
  CControlUI* c = GetItemAt(i);
  if (!c) return false;
  m_items.erase(m_items.begin() + i);
  if (keep)
    c->SetManager(nullptr, nullptr, false);
  else
    delete c;
  if (i == m_iCurSel)
    m_iCurSel = -1;
  else if (i < m_iCurSel)
    --m_iCurSel;
  RebuildBox();
  return true;
}

void CComboUI::RemoveAll() {
  for (CControlUI* c : m_items) delete c;
  m_items.clear();
  m_iCurSel = -1;
  RebuildBox();
}

bool CComboUI::SelectItem(int i, bool, bool trigger) {
  if (i < 0 || i >= GetCount()) return false;
  int old = m_iCurSel;
  m_iCurSel = i;
  SetUserData(m_items[i]->GetUserData().c_str());
  if (m_combo->currentIndex() != i) {
    m_bRebuilding = true;
    m_combo->setCurrentIndex(i);
    m_bRebuilding = false;
  }
  if (trigger && m_pManager)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(i), old);
  return true;
}

CDuiString CComboUI::GetText() const {
  return (m_iCurSel >= 0 && m_iCurSel < GetCount()) ? m_items[m_iCurSel]->GetText() : CDuiString();
}

void CComboUI::SetEnabled(bool b) {
  CControlUI::SetEnabled(b);
  m_combo->setEnabled(b);
}

void CComboUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"font")
    m_iFont = ParseInt(v);
  else if (name == L"textcolor" || name == L"itemtextcolor")
    m_dwTextColor = CRenderEngine::ParseColor(v);
  else if (name == L"textpadding" || name == L"dropboxsize" || name == L"itemfont" ||
           name == L"normalimage" || name == L"hotimage" || name == L"pushedimage") {
  } else
    CContainerUI::SetAttribute(n, v);
  if (name == L"textcolor")
    m_combo->setStyleSheet(
        QStringLiteral("QComboBox{color:%1}").arg(ToQColor(m_dwTextColor).name()));
}

int CComboUI::LayoutChildren(RECT rc) { return rc.bottom - rc.top; }

void CComboUI::OnWidgetGeometry() {
  m_combo->setGeometry(
      LocalRect().adjusted(m_nBorderSize, m_nBorderSize, -m_nBorderSize, -m_nBorderSize));
  m_combo->setFont(FontFor(m_pManager, m_iFont));
}

void CComboUI::DoPaint(QPainter& p) {
  PaintBkColor(p);
  PaintBkImage(p);
  PaintBorder(p);
}

}  // namespace DuiLib
