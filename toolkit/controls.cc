// The standard controls, containers, layouts and lists, and the drawing helpers they use.

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cwchar>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// Small helpers

int CDuiString::Find(LPCTSTR what, int start) const {
  auto pos = find(what ? what : L"", static_cast<size_t>(start < 0 ? 0 : start));
  return pos == npos ? -1 : static_cast<int>(pos);
}

CDuiString CDuiString::Mid(int pos, int n) const {
  if (pos < 0 || pos >= GetLength()) return CDuiString();
  return CDuiString(substr(pos, n < 0 ? npos : static_cast<size_t>(n)));
}

// Wide printf on Linux reads %s as a narrow string; DuiLib code means a wide one.
static std::wstring WideFormat(LPCTSTR fmt) {
  std::wstring out;
  for (const wchar_t* p = fmt; p && *p; ++p) {
    out += *p;
    if (*p != L'%') continue;
    if (p[1] == L'%') {
      out += *++p;
      continue;
    }
    bool longMod = false;
    while (p[1] && std::wcschr(L"-+ #0123456789.*hlLqjzt", p[1])) {
      if (p[1] == L'l') longMod = true;
      out += *++p;
    }
    if ((p[1] == L's' || p[1] == L'c') && !longMod) out += L'l';
  }
  return out;
}

int CDuiString::Format(LPCTSTR fmt, ...) {
  std::vector<wchar_t> buf(256);
  std::wstring wide = WideFormat(fmt);
  for (;;) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vswprintf(buf.data(), buf.size(), wide.c_str(), ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
      assign(buf.data(), n);
      return n;
    }
    if (buf.size() > (1u << 20)) {
      clear();
      return -1;
    }
    buf.resize(buf.size() * 4);
  }
}

QRect ToQRect(const RECT& rc) {
  return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}
RECT ToRect(const QRect& rc) {
  return {rc.left(), rc.top(), rc.left() + rc.width(), rc.top() + rc.height()};
}

static std::vector<int> ParseInts(LPCTSTR value) {
  std::vector<int> out;
  if (!value) return out;
  const wchar_t* p = value;
  while (*p) {
    wchar_t* end = nullptr;
    long v = std::wcstol(p, &end, 10);
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(static_cast<int>(v));
    p = end;
  }
  return out;
}

RECT ParseRect(LPCTSTR value) {
  auto v = ParseInts(value);
  v.resize(4, 0);
  return {v[0], v[1], v[2], v[3]};
}
SIZE ParseSize(LPCTSTR value) {
  auto v = ParseInts(value);
  v.resize(2, 0);
  return {v[0], v[1]};
}
bool ParseBool(LPCTSTR value) { return Eq(value, L"true") || Eq(value, L"1"); }
int ParseInt(LPCTSTR value) {
  return value ? static_cast<int>(std::wcstol(value, nullptr, 10)) : 0;
}

QColor ToQColor(DWORD argb) {
  return QColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
}

DWORD CRenderEngine::ParseColor(LPCTSTR value) {
  if (!value) return 0;
  while (*value == L'#' || *value == L' ') ++value;
  if (value[0] == L'0' && (value[1] == L'x' || value[1] == L'X')) value += 2;
  size_t len = std::wcslen(value);
  DWORD c = static_cast<DWORD>(std::wcstoul(value, nullptr, 16));
  if (len <= 6) c |= 0xFF000000u;
  return c;
}

std::vector<std::pair<CDuiString, CDuiString>> ParseQuotedPairs(const CDuiString& text) {
  std::vector<std::pair<CDuiString, CDuiString>> out;
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n')) ++i;
    size_t eq = text.find(L'=', i);
    if (eq == std::wstring::npos) break;
    CDuiString key(text.substr(i, eq - i));
    while (!key.empty() && key.back() == L' ') key.pop_back();
    size_t q = eq + 1;
    while (q < n && text[q] == L' ') ++q;
    if (q >= n) break;
    wchar_t quote = text[q];
    if (quote != L'\'' && quote != L'"') {
      size_t end = text.find(L' ', q);
      if (end == std::wstring::npos) end = n;
      out.emplace_back(key, CDuiString(text.substr(q, end - q)));
      i = end;
      continue;
    }
    size_t end = text.find(quote, q + 1);
    if (end == std::wstring::npos) end = n;
    out.emplace_back(key, CDuiString(text.substr(q + 1, end - q - 1)));
    i = end + 1;
  }
  return out;
}

QFont FontFor(CPaintManagerUI* pm, int id) {
  CPaintManagerUI::FontInfo fi;
  if (pm) fi = pm->GetFontInfo(id);
  QFont f(fi.name.empty() ? QStringLiteral("WenQuanYi Micro Hei") : Q(fi.name));
  f.setPixelSize(fi.size > 0 ? fi.size : 12);
  f.setBold(fi.bold);
  f.setUnderline(fi.underline);
  f.setItalic(fi.italic);
  return f;
}

// ---------------------------------------------------------------------------------------------
// Drawing

static QPixmap LoadPixmap(const CDuiString& path) {
  static QHash<QString, QPixmap> cache;
  QString key = Q(path);
  auto it = cache.find(key);
  if (it != cache.end()) return it.value();
  QPixmap pm(key);
  cache.insert(key, pm);
  return pm;
}

void CRenderEngine::DrawColor(QPainter& p, const QRect& rc, DWORD argb) {
  if ((argb >> 24) == 0) return;
  p.fillRect(rc, ToQColor(argb));
}

void CRenderEngine::DrawRect(QPainter& p, const QRect& rc, int size, DWORD argb) {
  if (size <= 0 || (argb >> 24) == 0) return;
  QPen pen(ToQColor(argb));
  pen.setWidth(size);
  pen.setJoinStyle(Qt::MiterJoin);
  p.save();
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  qreal h = size / 2.0;
  p.drawRect(QRectF(rc).adjusted(h, h, -h, -h));
  p.restore();
}

static void DrawNinePart(QPainter& p, const QPixmap& img, QRect src, QRect dst, RECT c) {
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    p.drawPixmap(dst, img, src);
    return;
  }
  int sx[4] = {src.left(), src.left() + c.left, src.right() + 1 - c.right, src.right() + 1};
  int sy[4] = {src.top(), src.top() + c.top, src.bottom() + 1 - c.bottom, src.bottom() + 1};
  int dx[4] = {dst.left(), dst.left() + c.left, dst.right() + 1 - c.right, dst.right() + 1};
  int dy[4] = {dst.top(), dst.top() + c.top, dst.bottom() + 1 - c.bottom, dst.bottom() + 1};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      QRect s(QPoint(sx[k], sy[r]), QPoint(sx[k + 1] - 1, sy[r + 1] - 1));
      QRect d(QPoint(dx[k], dy[r]), QPoint(dx[k + 1] - 1, dy[r + 1] - 1));
      if (s.isValid() && d.isValid()) p.drawPixmap(d, img, s);
    }
  }
}

bool CRenderEngine::DrawImageString(QPainter& p, CPaintManagerUI* pm, const QRect& rc,
                                    LPCTSTR desc) {
  if (!desc || !*desc) return false;
  CDuiString text(desc), file;
  RECT source{}, dest{}, corner{};
  bool hasSource = false, hasDest = false;
  int fade = 255;
  if (text.find(L'=') == std::wstring::npos) {
    file = text;
  } else {
    for (auto& [k, v] : ParseQuotedPairs(text)) {
      if (k == L"file" || k == L"res")
        file = v;
      else if (k == L"source")
        source = ParseRect(v.c_str()), hasSource = true;
      else if (k == L"dest")
        dest = ParseRect(v.c_str()), hasDest = true;
      else if (k == L"corner")
        corner = ParseRect(v.c_str());
      else if (k == L"fade")
        fade = ParseInt(v.c_str());
    }
  }
  if (file.empty()) return false;
  CDuiString path =
      CPaintManagerUI::FindResourceFile(file.c_str(), pm ? pm->GetSkinDir().c_str() : nullptr);
  if (path.empty()) return false;
  QPixmap img = LoadPixmap(path);
  if (img.isNull()) return false;
  QRect src = hasSource ? ToQRect(source) : img.rect();
  src = src.intersected(img.rect());
  QRect dst = hasDest ? ToQRect(dest).translated(rc.topLeft()) : rc;
  if (!src.isValid() || !dst.isValid()) return false;
  p.save();
  if (fade < 255) p.setOpacity(std::max(0, fade) / 255.0);
  DrawNinePart(p, img, src, dst, corner);
  p.restore();
  return true;
}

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
  if (owner_ && owner_->GetManager() && owner_->GetManager()->GetFocus() != owner_)
    owner_->GetManager()->SetFocus(owner_);
}
void ControlWidget::focusOutEvent(QFocusEvent*) {}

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

static UINT ParseAlign(UINT style, const CDuiString& v) {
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
