// The basic controls: label, button, option, edit, progress bar and slider.

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// CLabelUI

LPVOID CLabelUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Label")) return this;
  return CControlUI::GetInterface(n);
}

void CLabelUI::SetTextColor(DWORD c) {
  m_dwTextColor = c;
  Invalidate();
}
void CLabelUI::SetDisabledTextColor(DWORD c) {
  m_dwDisabledTextColor = c;
  Invalidate();
}
void CLabelUI::SetFont(int index) {
  m_iFont = index;
  Invalidate();
}
void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  Invalidate();
}
void CLabelUI::SetTextStyle(UINT s) {
  m_uTextStyle = s;
  Invalidate();
}

UINT ParseAlign(UINT style, const CDuiString& v) {
  if (v.find(L"left") != std::wstring::npos) style = (style & ~0x3u) | CLabelUI::DT_LEFT;
  if (v.find(L"center") != std::wstring::npos) style = (style & ~0x3u) | CLabelUI::DT_CENTER;
  if (v.find(L"right") != std::wstring::npos) style = (style & ~0x3u) | CLabelUI::DT_RIGHT;
  if (v.find(L"top") != std::wstring::npos) style = (style & ~0xCu) | CLabelUI::DT_TOP;
  if (v.find(L"vcenter") != std::wstring::npos || v.find(L"middle") != std::wstring::npos)
    style = (style & ~0xCu) | CLabelUI::DT_VCENTER;
  if (v.find(L"bottom") != std::wstring::npos) style = (style & ~0xCu) | CLabelUI::DT_BOTTOM;
  return style;
}

void CLabelUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"align" || name == L"valign")
    SetTextStyle(ParseAlign(m_uTextStyle, CDuiString(v)));
  else if (name == L"endellipsis")
    SetTextStyle(ParseBool(v) ? (m_uTextStyle | DT_END_ELLIPSIS)
                              : (m_uTextStyle & ~DT_END_ELLIPSIS));
  else if (name == L"wordbreak" || name == L"multiline")
    SetTextStyle(ParseBool(v) ? ((m_uTextStyle | DT_WORDBREAK) & ~DT_SINGLELINE)
                              : ((m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE));
  else if (name == L"font")
    SetFont(ParseInt(v));
  else if (name == L"textcolor")
    SetTextColor(CRenderEngine::ParseColor(v));
  else if (name == L"disabledtextcolor")
    SetDisabledTextColor(CRenderEngine::ParseColor(v));
  else if (name == L"textpadding")
    SetTextPadding(ParseRect(v));
  else if (name == L"link")
    SetLink(v);
  else
    CControlUI::SetAttribute(n, v);
}

void CLabelUI::SetLink(LPCTSTR link) {
  m_sLink = link ? link : L"";
  SetCursor(m_sLink.empty() ? L"arrow" : L"hand");
}

void CLabelUI::DoEvent(TEventUI& event) {
  if (!m_sLink.empty() && (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_BUTTONUP)) {
    if (event.Type == UIEVENT_BUTTONUP &&
        ToQRect(m_rcItem).contains(event.ptMouse.x, event.ptMouse.y) && m_pManager)
      m_pManager->SendNotify(this, DUI_MSGTYPE_LINK);
    return;
  }
  CControlUI::DoEvent(event);
}

void CLabelUI::DrawTextIn(QPainter& p, const QRect& rc, const CDuiString& text, DWORD color) {
  if (text.empty()) return;
  QFont f = FontFor(m_pManager, m_iFont);
  p.save();
  p.setFont(f);
  p.setPen(ToQColor(color ? color : 0xFF000000));
  int flags = 0;
  UINT s = m_uTextStyle;
  flags |= (s & DT_CENTER) ? Qt::AlignHCenter : (s & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  flags |= (s & DT_VCENTER) ? Qt::AlignVCenter : (s & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  QString t = Q(text);
  if (s & DT_WORDBREAK) {
    flags |= Qt::TextWordWrap;
  } else {
    flags |= Qt::TextSingleLine;
    if (s & DT_END_ELLIPSIS) t = QFontMetrics(f).elidedText(t, Qt::ElideRight, rc.width());
  }
  p.drawText(rc, flags, t);
  p.restore();
}

void CLabelUI::PaintText(QPainter& p) {
  QRect rc = LocalRect().adjusted(m_rcTextPadding.left, m_rcTextPadding.top, -m_rcTextPadding.right,
                                  -m_rcTextPadding.bottom);
  DWORD c =
      IsEnabled() ? m_dwTextColor : (m_dwDisabledTextColor ? m_dwDisabledTextColor : 0xFFA0A0A0);
  DrawTextIn(p, rc, GetText(), c);
}

// ---------------------------------------------------------------------------------------------
// CButtonUI

LPVOID CButtonUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Button")) return this;
  return CLabelUI::GetInterface(n);
}

bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::DoEvent(TEventUI& event) {
  QRect rc = ToQRect(m_rcItem);
  QPoint pt(event.ptMouse.x, event.ptMouse.y);
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (rc.contains(pt) && IsEnabled()) {
        m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Invalidate();
      }
      if (event.Type == UIEVENT_DBLCLICK && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_DBCLICK);
      return;
    case UIEVENT_MOUSEMOVE:
      if (m_uButtonState & UISTATE_CAPTURED) {
        if (rc.contains(pt))
          m_uButtonState |= UISTATE_PUSHED;
        else
          m_uButtonState &= ~UISTATE_PUSHED;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & UISTATE_CAPTURED) {
        m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (rc.contains(pt)) Activate();  // may destroy the window's tree later, not now
      }
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~UISTATE_HOT;
      Invalidate();
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

void CButtonUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"normalimage")
    SetNormalImage(v);
  else if (name == L"hotimage")
    SetHotImage(v);
  else if (name == L"pushedimage")
    SetPushedImage(v);
  else if (name == L"focusedimage")
    SetFocusedImage(v);
  else if (name == L"disabledimage")
    SetDisabledImage(v);
  else if (name == L"foreimage")
    SetForeImage(v);
  else if (name == L"hotbkimage")
    m_sHotBkImage = v;
  else if (name == L"hottextcolor")
    SetHotTextColor(CRenderEngine::ParseColor(v));
  else if (name == L"pushedtextcolor")
    SetPushedTextColor(CRenderEngine::ParseColor(v));
  else if (name == L"hotbkcolor")
    m_dwHotBkColor = CRenderEngine::ParseColor(v);
  else
    CLabelUI::SetAttribute(n, v);
}

void CButtonUI::PaintStatusImage(QPainter& p) {
  if (!IsEnabled() && !m_sDisabledImage.empty()) {
    DrawImage(p, m_sDisabledImage.c_str());
  } else if (IsPushed() && !m_sPushedImage.empty()) {
    DrawImage(p, m_sPushedImage.c_str());
  } else if (IsHot() && (!m_sHotImage.empty() || m_dwHotBkColor)) {
    CRenderEngine::DrawColor(p, LocalRect(), m_dwHotBkColor);
    if (!m_sHotImage.empty())
      DrawImage(p, m_sHotImage.c_str());
    else if (!m_sNormalImage.empty())
      DrawImage(p, m_sNormalImage.c_str());
  } else if (IsFocused() && !m_sFocusedImage.empty()) {
    DrawImage(p, m_sFocusedImage.c_str());
  } else if (!m_sNormalImage.empty()) {
    DrawImage(p, m_sNormalImage.c_str());
  }
  if (IsHot() && !m_sHotBkImage.empty()) DrawImage(p, m_sHotBkImage.c_str());
  if (!m_sForeImage.empty()) DrawImage(p, m_sForeImage.c_str());
}

void CButtonUI::PaintText(QPainter& p) {
  DWORD c = m_dwTextColor;
  if (IsPushed() && m_dwPushedTextColor)
    c = m_dwPushedTextColor;
  else if (IsHot() && m_dwHotTextColor)
    c = m_dwHotTextColor;
  if (!IsEnabled()) c = m_dwDisabledTextColor ? m_dwDisabledTextColor : 0xFFA0A0A0;
  QRect rc = LocalRect().adjusted(m_rcTextPadding.left, m_rcTextPadding.top, -m_rcTextPadding.right,
                                  -m_rcTextPadding.bottom);
  DrawTextIn(p, rc, GetText(), c);
}

// ---------------------------------------------------------------------------------------------
// COptionUI

COptionUI::~COptionUI() = default;

LPVOID COptionUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Option") || Eq(n, L"CheckBox")) return this;
  return CButtonUI::GetInterface(n);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  CButtonUI::SetManager(pManager, pParent, bInit);
}

void COptionUI::SetGroup(LPCTSTR g) { m_sGroupName = g ? g : L""; }

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;  // "click" first, then the new state
  if (!m_sGroupName.empty())
    Selected(true);
  else
    Selected(!m_bSelected);
  return true;
}

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
  if (m_bSelected == bSelected) return;
  m_bSelected = bSelected;
  if (bSelected && !m_sGroupName.empty() && m_pManager && m_pManager->GetRoot()) {
    std::vector<CControlUI*> all;
    m_pManager->GetRoot()->CollectControls(all);
    for (CControlUI* c : all) {
      auto* o = static_cast<COptionUI*>(c->GetInterface(L"Option"));
      if (o && o != this && o->m_sGroupName == m_sGroupName && o->m_bSelected)
        o->Selected(false, bTriggerEvent);
    }
  }
  Invalidate();
  if (bTriggerEvent && m_pManager)
    m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED, bSelected ? 1 : 0);
}

void COptionUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"group")
    SetGroup(v);
  else if (name == L"selected")
    Selected(ParseBool(v), false);
  else if (name == L"selectedimage")
    SetSelectedImage(v);
  else if (name == L"selectedhotimage")
    m_sSelectedHotImage = v;
  else if (name == L"selectedforeimage" || name == L"foreimageselected")
    m_sSelectedForeImage = v;
  else if (name == L"selectedbkcolor")
    m_dwSelectedBkColor = CRenderEngine::ParseColor(v);
  else if (name == L"selectedtextcolor")
    SetSelectedTextColor(CRenderEngine::ParseColor(v));
  else
    CButtonUI::SetAttribute(n, v);
}

void COptionUI::PaintStatusImage(QPainter& p) {
  if (m_bSelected) {
    CRenderEngine::DrawColor(p, LocalRect(), m_dwSelectedBkColor);
    if (IsHot() && !m_sSelectedHotImage.empty()) {
      DrawImage(p, m_sSelectedHotImage.c_str());
    } else if (!m_sSelectedImage.empty()) {
      DrawImage(p, m_sSelectedImage.c_str());
    } else {
      CButtonUI::PaintStatusImage(p);
    }
    if (!m_sSelectedForeImage.empty()) DrawImage(p, m_sSelectedForeImage.c_str());
    return;
  }
  CButtonUI::PaintStatusImage(p);
}

void COptionUI::PaintText(QPainter& p) {
  if (m_bSelected && m_dwSelectedTextColor) {
    QRect rc = LocalRect().adjusted(m_rcTextPadding.left, m_rcTextPadding.top,
                                    -m_rcTextPadding.right, -m_rcTextPadding.bottom);
    DrawTextIn(p, rc, GetText(), m_dwSelectedTextColor);
    return;
  }
  CButtonUI::PaintText(p);
}

// ---------------------------------------------------------------------------------------------
// CEditUI

namespace {
// Turns the line edit's focus changes into the control's focus notifications.
class EditFocusFilter : public QObject {
 public:
  explicit EditFocusFilter(CEditUI* edit) : QObject(nullptr), edit_(edit) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::FocusIn) {
      if (edit_->GetManager() && edit_->GetManager()->GetFocus() != edit_)
        edit_->GetManager()->SetFocus(edit_);
    }
    return false;
  }

 private:
  CEditUI* edit_;
};
}  // namespace

CEditUI::CEditUI() {
  m_rcTextPadding = {4, 0, 4, 0};
  m_edit = new QLineEdit(GetWidget());
  m_edit->setFrame(false);
  m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  GetWidget()->setFocusProxy(m_edit);
  auto* filter = new EditFocusFilter(this);
  filter->setParent(m_edit);
  m_edit->installEventFilter(filter);
  QObject::connect(m_edit, &QLineEdit::textEdited, m_edit, [this](const QString& t) {
    m_sText = W(t);
    if (m_pManager && !m_bInSetText) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
  });
  QObject::connect(m_edit, &QLineEdit::returnPressed, m_edit, [this] {
    if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
  });
  ApplyStyle();
}

LPVOID CEditUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Edit")) return this;
  return CLabelUI::GetInterface(n);
}

QLineEdit* CEditUI::GetLineEdit() const { return m_edit; }

CDuiString CEditUI::GetText() const { return m_edit ? W(m_edit->text()) : m_sText; }

void CEditUI::SetText(LPCTSTR t) {
  m_sText = t ? t : L"";
  m_bInSetText = true;
  if (m_edit) m_edit->setText(Q(m_sText));
  m_bInSetText = false;
}

void CEditUI::SetEnabled(bool b) {
  CLabelUI::SetEnabled(b);
  if (m_edit) m_edit->setEnabled(b);
  ApplyStyle();
}

void CEditUI::SetFocus() {
  CLabelUI::SetFocus();
  if (m_edit) m_edit->setFocus();
}

bool CEditUI::IsFocused() const { return m_bFocused || (m_edit && m_edit->hasFocus()); }

void CEditUI::SetPasswordMode(bool b) {
  if (m_edit) m_edit->setEchoMode(b ? QLineEdit::Password : QLineEdit::Normal);
}
bool CEditUI::IsPasswordMode() const { return m_edit && m_edit->echoMode() == QLineEdit::Password; }
void CEditUI::SetMaxChar(UINT n) {
  if (m_edit) m_edit->setMaxLength(n == 0 ? 32767 : static_cast<int>(n));
}
UINT CEditUI::GetMaxChar() const { return m_edit ? static_cast<UINT>(m_edit->maxLength()) : 0; }
void CEditUI::SetReadOnly(bool b) {
  if (m_edit) m_edit->setReadOnly(b);
}

void CEditUI::SetSel(long start, long end) {
  if (!m_edit) return;
  int len = m_edit->text().size();
  if (end < 0 || end > len) end = len;
  if (start < 0) start = 0;
  if (start > end) start = end;
  if (start == end) {
    m_edit->deselect();
    m_edit->setCursorPosition(static_cast<int>(end));
  } else {
    m_edit->setSelection(static_cast<int>(start), static_cast<int>(end - start));
  }
}

void CEditUI::SetSelNone() {
  if (m_edit) m_edit->deselect();
}
long CEditUI::GetCaretPos() const { return m_edit ? m_edit->cursorPosition() : 0; }
CDuiString CEditUI::GetSelText() const { return m_edit ? W(m_edit->selectedText()) : CDuiString(); }
void CEditUI::SetNativeEditBkColor(DWORD c) {
  m_dwEditBkColor = c;
  ApplyStyle();
}

void CEditUI::ApplyStyle() {
  if (!m_edit) return;
  DWORD bk = IsEnabled() ? m_dwEditBkColor : (m_dwBackColor ? m_dwBackColor : m_dwEditBkColor);
  QColor text =
      ToQColor(IsEnabled() ? (m_dwTextColor ? m_dwTextColor : 0xFF000000)
                           : (m_dwDisabledTextColor ? m_dwDisabledTextColor : 0xFFA0A0A0));
  m_edit->setStyleSheet(QStringLiteral("QLineEdit{border:none;background:%1;color:%2;}")
                            .arg(ToQColor(bk).name(QColor::HexArgb), text.name(QColor::HexArgb)));
  m_edit->setFont(FontFor(m_pManager, m_iFont));
}

void CEditUI::OnWidgetGeometry() {
  if (!m_edit) return;
  int b = m_nBorderSize;
  m_edit->setGeometry(LocalRect().adjusted(m_rcTextPadding.left + b, m_rcTextPadding.top + b,
                                           -m_rcTextPadding.right - b,
                                           -m_rcTextPadding.bottom - b));
  m_edit->setFont(FontFor(m_pManager, m_iFont));
}

void CEditUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"password")
    SetPasswordMode(ParseBool(v));
  else if (name == L"maxchar")
    SetMaxChar(static_cast<UINT>(ParseInt(v)));
  else if (name == L"readonly")
    SetReadOnly(ParseBool(v));
  else if (name == L"nativebkcolor")
    SetNativeEditBkColor(CRenderEngine::ParseColor(v));
  else if (name == L"prompttext" || name == L"tipvalue") {
    if (m_edit) m_edit->setPlaceholderText(Q(v));
  } else {
    CLabelUI::SetAttribute(n, v);
    if (name == L"textcolor" || name == L"font" || name == L"disabledtextcolor" ||
        name == L"bkcolor")
      ApplyStyle();
    if (name == L"bkcolor") SetNativeEditBkColor(CRenderEngine::ParseColor(v));
    if (name == L"textpadding") OnWidgetGeometry();
  }
}

// ---------------------------------------------------------------------------------------------
// CProgressUI / CSliderUI

LPVOID CProgressUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Progress")) return this;
  return CLabelUI::GetInterface(n);
}
void CProgressUI::SetMinValue(int n) {
  m_nMin = n;
  Invalidate();
}
void CProgressUI::SetMaxValue(int n) {
  m_nMax = n;
  Invalidate();
}
void CProgressUI::SetValue(int n) {
  m_nValue = std::clamp(n, m_nMin, std::max(m_nMin, m_nMax));
  Invalidate();
}

void CProgressUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"min")
    SetMinValue(ParseInt(v));
  else if (name == L"max")
    SetMaxValue(ParseInt(v));
  else if (name == L"value")
    SetValue(ParseInt(v));
  else if (name == L"hor")
    m_bHorizontal = ParseBool(v);
  else if (name == L"foreimage" || name == L"fgimage")
    SetForeImage(v);
  else
    CLabelUI::SetAttribute(n, v);
}

void CProgressUI::PaintStatusImage(QPainter& p) {
  if (m_sForeImage.empty() || m_nMax <= m_nMin) return;
  int w = GetWidth(), h = GetHeight();
  RECT rc{0, 0, w, h};
  double f = double(m_nValue - m_nMin) / double(m_nMax - m_nMin);
  if (m_bHorizontal)
    rc.right = static_cast<LONG>(w * f);
  else
    rc.top = h - static_cast<LONG>(h * f);
  p.save();
  p.setClipRect(ToQRect(rc));
  DrawImage(p, m_sForeImage.c_str());
  p.restore();
}

LPVOID CSliderUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Slider")) return this;
  return CProgressUI::GetInterface(n);
}

RECT CSliderUI::GetThumbRect() const {
  int range = std::max(1, m_nMax - m_nMin);
  double f = double(m_nValue - m_nMin) / range;
  if (m_bHorizontal) {
    int left = m_rcItem.left + static_cast<int>((GetWidth() - m_szThumb.cx) * f);
    int top = (m_rcItem.top + m_rcItem.bottom - m_szThumb.cy) / 2;
    return {left, top, left + m_szThumb.cx, top + m_szThumb.cy};
  }
  int top = m_rcItem.bottom - m_szThumb.cy - static_cast<int>((GetHeight() - m_szThumb.cy) * f);
  int left = (m_rcItem.left + m_rcItem.right - m_szThumb.cx) / 2;
  return {left, top, left + m_szThumb.cx, top + m_szThumb.cy};
}

int CSliderUI::ValueAt(POINT pt) const {
  double f;
  if (m_bHorizontal) {
    int span = std::max(1, static_cast<int>(GetWidth() - m_szThumb.cx));
    f = double(pt.x - m_rcItem.left - m_szThumb.cx / 2) / span;
  } else {
    int span = std::max(1, static_cast<int>(GetHeight() - m_szThumb.cy));
    f = double(m_rcItem.bottom - pt.y - m_szThumb.cy / 2) / span;
  }
  f = std::clamp(f, 0.0, 1.0);
  return m_nMin + static_cast<int>(std::lround(f * (m_nMax - m_nMin)));
}

void CSliderUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_CAPTURED;
        SetValue(ValueAt(event.ptMouse));
      }
      return;
    case UIEVENT_MOUSEMOVE:
      if (m_uButtonState & UISTATE_CAPTURED) SetValue(ValueAt(event.ptMouse));
      return;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & UISTATE_CAPTURED) {
        m_uButtonState &= ~UISTATE_CAPTURED;
        SetValue(ValueAt(event.ptMouse));
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
      }
      return;
    case UIEVENT_SCROLLWHEEL:
      if (IsEnabled()) {
        SetValue(m_nValue + (event.wParam == 0 ? m_nStep : -m_nStep));
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
      }
      return;
    case UIEVENT_MOUSEENTER:
      m_uThumbState |= UISTATE_HOT;
      Invalidate();
      return;
    case UIEVENT_MOUSELEAVE:
      m_uThumbState &= ~UISTATE_HOT;
      Invalidate();
      return;
    default:
      CProgressUI::DoEvent(event);
  }
}

void CSliderUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"thumbimage")
    SetThumbImage(v);
  else if (name == L"thumbhotimage")
    m_sThumbHotImage = v;
  else if (name == L"thumbpushedimage")
    m_sThumbPushedImage = v;
  else if (name == L"thumbsize")
    SetThumbSize(ParseSize(v));
  else if (name == L"step")
    SetChangeStep(ParseInt(v));
  else
    CProgressUI::SetAttribute(n, v);
}

bool CSliderUI::PaintThumbImage(QPainter& p, RECT* local) {
  RECT t = GetThumbRect();
  *local = {t.left - m_rcItem.left, t.top - m_rcItem.top, t.right - m_rcItem.left,
            t.bottom - m_rcItem.top};
  const CDuiString* img = &m_sThumbImage;
  if ((m_uButtonState & UISTATE_CAPTURED) && !m_sThumbPushedImage.empty())
    img = &m_sThumbPushedImage;
  else if ((m_uThumbState & UISTATE_HOT) && !m_sThumbHotImage.empty())
    img = &m_sThumbHotImage;
  if (img->empty()) return false;
  DrawImage(p, img->c_str(), local);
  return true;
}

void CSliderUI::PaintStatusImage(QPainter& p) {
  CProgressUI::PaintStatusImage(p);
  RECT local;
  if (!PaintThumbImage(p, &local)) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x30, 0x8C, 0xF0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(ToQRect(local));
    p.restore();
  }
}

}  // namespace DuiLib
