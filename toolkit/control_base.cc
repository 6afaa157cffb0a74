// The control base: CControlUI's state, attributes, painting and events, and ControlWidget,
// the Qt widget behind every control that turns Qt input into toolkit events.

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// CControlUI

struct CControlUI::WidgetHolder {
  QPointer<ControlWidget> widget;
};

CControlUI::CControlUI() : m_widget(std::make_unique<WidgetHolder>()) {
  m_widget->widget = new ControlWidget(this);
  m_widget->widget->hide();
}

CControlUI::~CControlUI() {
  if (m_pManager) m_pManager->ReapObjects(this);
  if (m_widget->widget) {
    m_widget->widget->Orphan();
    delete m_widget->widget.data();
  }
}

QWidget* CControlUI::GetWidget() const { return m_widget->widget.data(); }

LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
  if (Eq(pstrName, L"Control")) return this;
  return nullptr;
}

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  if (m_pManager && m_pManager != pManager) m_pManager->ReapObjects(this);
  m_pManager = pManager;
  m_pParent = pParent;
  if (bInit && pManager) DoInit();
}

void CControlUI::AttachWidget(QWidget* parent) {
  QWidget* w = GetWidget();
  if (!w) return;
  w->setParent(parent);
  ApplyWidgetVisibility();
}

void CControlUI::SetTabStop(bool bTabStop) {
  m_bTabStop = bTabStop;
  if (QWidget* w = GetWidget()) w->setFocusPolicy(bTabStop ? Qt::StrongFocus : Qt::NoFocus);
}

void CControlUI::ApplyWidgetVisibility() {
  QWidget* w = GetWidget();
  if (w && w->parentWidget()) w->setVisible(m_bVisible);
}

QRect CControlUI::LocalRect() const { return QRect(0, 0, GetWidth(), GetHeight()); }

void CControlUI::SetText(LPCTSTR pstrText) {
  CDuiString t(pstrText);
  if (t == m_sText) return;
  m_sText = t;
  Invalidate();
}

void CControlUI::SetToolTip(LPCTSTR pstrText) {
  m_sToolTip = pstrText ? pstrText : L"";
  if (GetWidget()) GetWidget()->setToolTip(Q(m_sToolTip));
}

void CControlUI::SetBkColor(DWORD c) {
  m_dwBackColor = c;
  Invalidate();
}
void CControlUI::SetBkImage(LPCTSTR s) {
  m_sBkImage = s ? s : L"";
  Invalidate();
}
void CControlUI::SetBorderColor(DWORD c) {
  m_dwBorderColor = c;
  Invalidate();
}
void CControlUI::SetFocusBorderColor(DWORD c) {
  m_dwFocusBorderColor = c;
  Invalidate();
}
void CControlUI::SetBorderSize(int n) {
  m_nBorderSize = n;
  Invalidate();
}
void CControlUI::SetBorderRound(SIZE s) {
  m_cxyBorderRound = s;
  Invalidate();
}

void CControlUI::SetVisible(bool bVisible) {
  if (m_bVisible == bVisible) return;
  m_bVisible = bVisible;
  ApplyWidgetVisibility();
  NeedParentUpdate();
}

void CControlUI::SetEnabled(bool bEnable) {
  if (m_bEnabled == bEnable) return;
  m_bEnabled = bEnable;
  if (!bEnable) m_uButtonState = 0;
  Invalidate();
}

bool CControlUI::IsFocused() const { return m_bFocused; }

void CControlUI::SetFocus() {
  if (m_pManager) m_pManager->SetFocus(this);
}

void CControlUI::SetFloat(bool b) {
  m_bFloat = b;
  NeedParentUpdate();
}

void CControlUI::SetPos(RECT rc, bool) {
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  m_rcItem = rc;
  if (QWidget* w = GetWidget()) {
    int ox = m_pParent ? m_pParent->GetPos().left : 0;
    int oy = m_pParent ? m_pParent->GetPos().top : 0;
    w->setGeometry(rc.left - ox, rc.top - oy, rc.right - rc.left, rc.bottom - rc.top);
  }
  OnWidgetGeometry();
  Invalidate();
}

void CControlUI::SetPadding(RECT rc) {
  m_rcPadding = rc;
  NeedParentUpdate();
}
void CControlUI::SetFixedWidth(int cx) {
  if (cx >= 0) {
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
  }
}
void CControlUI::SetFixedHeight(int cy) {
  if (cy >= 0) {
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
  }
}
void CControlUI::SetMinWidth(int cx) {
  if (cx >= 0) {
    m_cxyMin.cx = cx;
    NeedParentUpdate();
  }
}
void CControlUI::SetMaxWidth(int cx) {
  if (cx >= 0) {
    m_cxyMax.cx = cx;
    NeedParentUpdate();
  }
}
void CControlUI::SetMinHeight(int cy) {
  if (cy >= 0) {
    m_cxyMin.cy = cy;
    NeedParentUpdate();
  }
}
void CControlUI::SetMaxHeight(int cy) {
  if (cy >= 0) {
    m_cxyMax.cy = cy;
    NeedParentUpdate();
  }
}

SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

void CControlUI::Invalidate() {
  if (QWidget* w = GetWidget()) w->update();
}

void CControlUI::NeedUpdate() {
  if (m_pManager) m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
  if (m_pManager) m_pManager->NeedUpdate();
}

void CControlUI::SetCursor(LPCTSTR shape) {
  if (QWidget* w = GetWidget())
    w->setCursor(Eq(shape, L"hand") ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CControlUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"name")
    SetName(v);
  else if (name == L"text")
    SetText(v);
  else if (name == L"tooltip")
    SetToolTip(v);
  else if (name == L"userdata")
    SetUserData(v);
  else if (name == L"tag")
    SetTag(static_cast<UINT_PTR>(ParseInt(v)));
  else if (name == L"pos") {
    RECT rc = ParseRect(v);
    m_rcFloat = rc;
    m_cxyFixed = {rc.right - rc.left, rc.bottom - rc.top};
    NeedParentUpdate();
  } else if (name == L"float")
    SetFloat(ParseBool(v));
  else if (name == L"padding")
    SetPadding(ParseRect(v));
  else if (name == L"bkcolor" || name == L"bkcolor1")
    SetBkColor(CRenderEngine::ParseColor(v));
  else if (name == L"bordercolor")
    SetBorderColor(CRenderEngine::ParseColor(v));
  else if (name == L"focusbordercolor")
    SetFocusBorderColor(CRenderEngine::ParseColor(v));
  else if (name == L"bordersize")
    SetBorderSize(ParseInt(v));
  else if (name == L"borderround")
    SetBorderRound(ParseSize(v));
  else if (name == L"bkimage")
    SetBkImage(v);
  else if (name == L"width")
    SetFixedWidth(ParseInt(v));
  else if (name == L"height")
    SetFixedHeight(ParseInt(v));
  else if (name == L"minwidth")
    SetMinWidth(ParseInt(v));
  else if (name == L"minheight")
    SetMinHeight(ParseInt(v));
  else if (name == L"maxwidth")
    SetMaxWidth(ParseInt(v));
  else if (name == L"maxheight")
    SetMaxHeight(ParseInt(v));
  else if (name == L"visible")
    SetVisible(ParseBool(v));
  else if (name == L"enabled")
    SetEnabled(ParseBool(v));
  else if (name == L"mouse")
    SetMouseEnabled(ParseBool(v));
  else if (name == L"tabstop")
    SetTabStop(ParseBool(v));
  else if (name == L"menu")
    SetContextMenuUsed(ParseBool(v));
  else if (name == L"cursor")
    SetCursor(v);
}

void CControlUI::ApplyAttributeList(LPCTSTR pstrList) {
  for (auto& [k, v] : ParseQuotedPairs(CDuiString(pstrList))) SetAttribute(k.c_str(), v.c_str());
}

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

void CControlUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
      m_bFocused = true;
      Invalidate();
      return;
    case UIEVENT_KILLFOCUS:
      m_bFocused = false;
      Invalidate();
      return;
    case UIEVENT_TIMER:
      if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
      return;
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
      return;
    case UIEVENT_RBUTTONUP:
      if (IsContextMenuUsed() && m_pManager) {
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_MENU;
        msg.pSender = this;
        msg.ptMouse = event.ptMouse;
        msg.lParam = MAKELPARAM(event.ptMouse.x, event.ptMouse.y);
        m_pManager->SendNotify(msg);
        return;
      }
      break;
    default:
      break;
  }
  if (m_pParent) m_pParent->DoEvent(event);
}

bool CControlUI::DrawImage(QPainter& p, LPCTSTR desc, const RECT* dest) {
  QRect rc = dest ? ToQRect(*dest) : LocalRect();
  return CRenderEngine::DrawImageString(p, m_pManager, rc, desc);
}

void CControlUI::DoPaint(QPainter& p) {
  PaintBkColor(p);
  PaintBkImage(p);
  PaintStatusImage(p);
  PaintText(p);
  PaintBorder(p);
}

void CControlUI::PaintBkColor(QPainter& p) {
  if ((m_dwBackColor >> 24) == 0) return;
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(m_dwBackColor));
    p.drawRoundedRect(LocalRect(), m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
    p.restore();
    return;
  }
  CRenderEngine::DrawColor(p, LocalRect(), m_dwBackColor);
}

void CControlUI::PaintBkImage(QPainter& p) {
  if (!m_sBkImage.empty()) DrawImage(p, m_sBkImage.c_str());
}
void CControlUI::PaintStatusImage(QPainter&) {}
void CControlUI::PaintText(QPainter&) {}

void CControlUI::PaintBorder(QPainter& p) {
  DWORD c = (IsFocused() && m_dwFocusBorderColor) ? m_dwFocusBorderColor : m_dwBorderColor;
  if (m_nBorderSize <= 0 || (c >> 24) == 0) return;
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ToQColor(c));
    pen.setWidth(m_nBorderSize);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    qreal h = m_nBorderSize / 2.0;
    p.drawRoundedRect(QRectF(LocalRect()).adjusted(h, h, -h, -h), m_cxyBorderRound.cx / 2.0,
                      m_cxyBorderRound.cy / 2.0);
    p.restore();
    return;
  }
  CRenderEngine::DrawRect(p, LocalRect(), m_nBorderSize, c);
}

CControlUI* CControlUI::FindControlByName(LPCTSTR name) {
  return (name && m_sName == name) ? this : nullptr;
}

void CControlUI::CollectControls(std::vector<CControlUI*>& out) { out.push_back(this); }

// ---------------------------------------------------------------------------------------------
// ControlWidget

CControlUI* EventTarget(CControlUI* control) {
  CControlUI* target = control;
  for (CControlUI* p = control ? control->GetParent() : nullptr; p; p = p->GetParent()) {
    auto* c = static_cast<CContainerUI*>(p->GetInterface(L"Container"));
    if (c && !c->IsMouseChildEnabled()) target = p;
  }
  while (target && !target->IsMouseEnabled() && target->GetParent()) target = target->GetParent();
  return target;
}

void ControlWidget::paintEvent(QPaintEvent*) {
  if (!owner_) return;
  QPainter p(this);
  owner_->DoPaint(p);
  // A control reached by Tab shows that it has the keyboard.
  if (hasFocus() && owner_->IsTabStop()) {
    p.setPen(QPen(QColor(0x30, 0x8C, 0xF0), 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void ControlWidget::keyPressEvent(QKeyEvent* e) {
  bool press = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (owner_ && press && owner_->GetInterface(L"Button") && owner_->IsEnabled()) {
    e->accept();
    owner_->Activate();  // may close the window: nothing of this widget is used after
    return;
  }
  QWidget::keyPressEvent(e);  // ignored: the window sees it
}

void ControlWidget::Dispatch(int type, QPointF pos, WPARAM wparam) {
  if (!owner_) return;
  CControlUI* target = EventTarget(owner_);
  if (!target || !target->IsEnabled()) return;
  TEventUI ev;
  ev.Type = type;
  ev.pSender = target;
  ev.dwTimestamp = static_cast<DWORD>(QDateTime::currentMSecsSinceEpoch());
  ev.ptMouse = {static_cast<LONG>(pos.x()) + owner_->GetPos().left,
                static_cast<LONG>(pos.y()) + owner_->GetPos().top};
  ev.wParam = wparam;
  target->DoEvent(ev);
}

static bool IsPassive(CControlUI* c) {
  return !c->GetInterface(L"Button") && !c->GetInterface(L"Edit") && !c->GetInterface(L"Combo") &&
         !c->GetInterface(L"Slider") && !c->GetInterface(L"ListItem") && !c->IsContextMenuUsed();
}

void ControlWidget::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (!owner_) return;
  if (e->button() == Qt::LeftButton) {
    CControlUI* target = EventTarget(owner_);
    CPaintManagerUI* pm = owner_->GetManager();
    if (pm && target && IsPassive(target)) {
      QPoint wp = e->position().toPoint() + QPoint(owner_->GetPos().left, owner_->GetPos().top);
      if (CWindowWnd* wnd = CWindowWnd::FromHandle(pm->GetPaintWindow())) {
        if (wnd->IsCaptionPoint({wp.x(), wp.y()}) && window()->windowHandle()) {
          window()->windowHandle()->startSystemMove();
          return;
        }
      }
    }
    Dispatch(UIEVENT_BUTTONDOWN, e->position());
  } else if (e->button() == Qt::RightButton) {
    Dispatch(UIEVENT_RBUTTONDOWN, e->position());
  }
}

void ControlWidget::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton)
    Dispatch(UIEVENT_BUTTONUP, e->position());
  else if (e->button() == Qt::RightButton)
    Dispatch(UIEVENT_RBUTTONUP, e->position());
}

void ControlWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton) Dispatch(UIEVENT_DBLCLICK, e->position());
}

void ControlWidget::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  Dispatch(UIEVENT_MOUSEMOVE, e->position());
}

void ControlWidget::enterEvent(QEnterEvent* e) { Dispatch(UIEVENT_MOUSEENTER, e->position()); }
void ControlWidget::leaveEvent(QEvent*) { Dispatch(UIEVENT_MOUSELEAVE, QPointF(-1, -1)); }

void ControlWidget::wheelEvent(QWheelEvent* e) {
  e->accept();
  int delta = e->angleDelta().y();
  int notches = std::max(1, std::abs(delta) / 120);
  if (delta == 0) return;
  for (int i = 0; i < notches; ++i) Dispatch(UIEVENT_SCROLLWHEEL, e->position(), delta > 0 ? 0 : 1);
}

void ControlWidget::focusInEvent(QFocusEvent*) {
  update();
  if (owner_ && owner_->GetManager() && owner_->GetManager()->GetFocus() != owner_)
    owner_->GetManager()->SetFocus(owner_);
}
void ControlWidget::focusOutEvent(QFocusEvent*) { update(); }

bool SimulateClick(CControlUI* c, bool right) {
  if (!c || !c->GetWidget() || !c->IsVisible() || !c->IsEnabled()) return false;
  QWidget* w = c->GetWidget();
  // Aim at the control's own widget even when a Qt child (edit box) covers it.
  QPointF pt(w->width() / 2.0, w->height() / 2.0);
  Qt::MouseButton b = right ? Qt::RightButton : Qt::LeftButton;
  QPointF global = w->mapToGlobal(pt);
  QMouseEvent press(QEvent::MouseButtonPress, pt, global, b, b, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, pt, global, b, Qt::NoButton, Qt::NoModifier);
  QPointer<QWidget> guard(w);
  QApplication::sendEvent(w, &press);
  if (guard) QApplication::sendEvent(w, &release);
  return true;
}

bool SimulateWheel(CControlUI* c, int notches) {
  if (!c || !c->GetWidget()) return false;
  QWidget* w = c->GetWidget();
  QPointF pt(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent ev(pt, w->mapToGlobal(pt), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &ev);
  return true;
}

}  // namespace DuiLib
