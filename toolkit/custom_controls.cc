// The programs' own controls: animated button, slider with progress, smooth-scrolling list and
// tile views, popup menus and the drop-shadow window.

#include "toolkit/custom_controls.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// CAniButtonUI

LPVOID CAniButtonUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"AniButton")) return this;
  return CButtonUI::GetInterface(n);
}

void CAniButtonUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  if (Eq(n, L"animimage"))
    SetAnimImage(v);
  else
    CButtonUI::SetAttribute(n, v);
}

void CAniButtonUI::SetAnimImage(LPCTSTR desc) {
  CDuiString file, restype, dest;
  int width = 0, height = 0, frames = 0;
  m_nInterval = 60;
  m_bLoop = false;
  m_bMouseLeaveAni = true;
  for (auto& [k, v] : ParseQuotedPairs(CDuiString(desc))) {
    if (k == L"file" || k == L"res")
      file = v;
    else if (k == L"restype")
      restype = v;
    else if (k == L"width")
      width = ParseInt(v.c_str());
    else if (k == L"height")
      height = ParseInt(v.c_str());
    else if (k == L"dest")
      dest = v;
    else if (k == L"frame")
      frames = ParseInt(v.c_str());
    else if (k == L"interval")
      m_nInterval = ParseInt(v.c_str());
    else if (k == L"loop")
      m_bLoop = (v == L"true");
    else if (k == L"mouseleaveani")
      m_bMouseLeaveAni = (v == L"true");
  }
  if (m_nInterval <= 0) m_nInterval = 60;
  CDuiString image = L"file='" + file + L"'";
  if (!restype.empty()) image += L" restype='" + restype + L"'";
  m_frames.clear();
  for (int i = 0; i < frames; ++i) {
    int x = i * (width + 1);  // frames side by side, one pixel apart
    CDuiString tail;
    tail.Format(L" source='%d,0,%d,%d' dest='%s'", x, x + width, height, dest.c_str());
    m_frames.push_back(image + tail);
  }
  m_iFrame = 0;
  Stop();
  Invalidate();
}

CDuiString CAniButtonUI::GetFrameImage(int i) const {
  return (i >= 0 && i < GetFrameCount()) ? m_frames[i] : CDuiString();
}

void CAniButtonUI::DoInit() {
  if (m_bLoop && GetFrameCount() > 1) Start(1);
}

void CAniButtonUI::Start(int direction) {
  m_iDirection = direction;
  if (m_pManager) m_pManager->SetTimer(this, kAniButtonTimerId, static_cast<UINT>(m_nInterval));
}

void CAniButtonUI::Stop() {
  m_iDirection = 0;
  if (m_pManager) m_pManager->KillTimer(this, kAniButtonTimerId);
}

void CAniButtonUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER && event.wParam == kAniButtonTimerId) {
    int count = GetFrameCount();
    if (count == 0 || m_iDirection == 0) {
      Stop();
      return;
    }
    if (m_bLoop) {
      m_iFrame = (m_iFrame + 1) % count;
    } else {
      int next = m_iFrame + m_iDirection;
      if (next < 0 || next >= count) {
        Stop();
        return;
      }
      m_iFrame = next;
      if (m_iFrame == 0 || m_iFrame == count - 1) Stop();
    }
    Invalidate();
    return;
  }
  CButtonUI::DoEvent(event);
  if (m_bLoop || GetFrameCount() < 2) return;
  if (event.Type == UIEVENT_MOUSEENTER && IsEnabled()) {
    if (m_iFrame < GetFrameCount() - 1) Start(1);
  } else if (event.Type == UIEVENT_MOUSELEAVE) {
    if (m_bMouseLeaveAni) {
      if (m_iFrame > 0)
        Start(-1);
      else
        Stop();
    } else {
      m_iFrame = 0;
      Stop();
      Invalidate();
    }
  }
}

void CAniButtonUI::PaintStatusImage(QPainter& p) {
  CButtonUI::PaintStatusImage(p);
  if (m_iFrame >= 0 && m_iFrame < GetFrameCount()) DrawImage(p, m_frames[m_iFrame].c_str());
}

// ---------------------------------------------------------------------------------------------
// CSliderExUI

LPVOID CSliderExUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"SliderEx")) return this;
  return CSliderUI::GetInterface(n);
}

void CSliderExUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"progressimage")
    m_sProgressImage = v;
  else if (name == L"fgpadding")
    m_rcFgPadding = ParseRect(v);
  else if (name == L"pgpadding")
    m_rcPgPadding = ParseRect(v);
  else if (name == L"thumbpadding")
    m_rcThumbPadding = ParseRect(v);
  else if (name == L"showpgvalue")
    m_bShowPgValue = Eq(v, L"true");
  else {
    CSliderUI::SetAttribute(n, v);
    return;
  }
  Invalidate();
}

RECT CSliderExUI::GetThumbRect() const {
  RECT rc = CSliderUI::GetThumbRect();
  int dx = m_rcThumbPadding.left - m_rcThumbPadding.right;
  int dy = m_rcThumbPadding.top - m_rcThumbPadding.bottom;
  return {rc.left + dx, rc.top + dy, rc.right + dx, rc.bottom + dy};
}

CDuiString CSliderExUI::GetProgressImageDesc() const {
  if (m_sProgressImage.empty()) return {};
  int left = m_rcPgPadding.left, top = m_rcPgPadding.top;
  int width = std::max(0, static_cast<int>(GetWidth() - m_rcPgPadding.left - m_rcPgPadding.right));
  int height =
      std::max(0, static_cast<int>(GetHeight() - m_rcPgPadding.top - m_rcPgPadding.bottom));
  int range = m_nMax - m_nMin;
  int covered = range > 0 ? static_cast<int>(int64_t(width) * (m_nValue - m_nMin) / range) : 0;
  CDuiString image = m_sProgressImage.find(L'=') == std::wstring::npos
                         ? CDuiString(L"file='" + m_sProgressImage + L"'")
                         : m_sProgressImage;
  CDuiString tail;
  tail.Format(L" source='0,0,%d,%d' dest='%d,%d,%d,%d'", covered, height, left, top, left + covered,
              top + height);
  return image + tail;
}

CDuiString CSliderExUI::GetValueText() const {
  CDuiString s;
  s.Format(L"%d%%", m_nValue);
  return s;
}

void CSliderExUI::PaintStatusImage(QPainter& p) {
  if (!m_sForeImage.empty()) {
    RECT fg{m_rcFgPadding.left, m_rcFgPadding.top, GetWidth() - m_rcFgPadding.right,
            GetHeight() - m_rcFgPadding.bottom};
    DrawImage(p, m_sForeImage.c_str(), &fg);
  }
  CDuiString pg = GetProgressImageDesc();
  if (!pg.empty() && m_nValue > m_nMin) DrawImage(p, pg.c_str());
  RECT local;
  PaintThumbImage(p, &local);
}

void CSliderExUI::PaintText(QPainter& p) {
  if (!m_bShowPgValue) return;
  UINT old = m_uTextStyle;
  m_uTextStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  DrawTextIn(p, LocalRect(), GetValueText(), m_dwTextColor ? m_dwTextColor : 0xFF333333);
  m_uTextStyle = old;
}

// ---------------------------------------------------------------------------------------------
// Smooth wheel scrolling

int SmoothWheel::Notch(bool up) {
  int c = 0;
  if (steps > 0 && left > 0) {
    double f = double(left) / double(steps);
    c = static_cast<int>(speed * f * f);
  }
  if (up)
    speed = speed < 0 ? c + 12 : c + 8;
  else
    speed = speed < 1 ? c - 8 : c - 12;
  speed = std::clamp(speed, -100, 100);
  steps = left = 5 * static_cast<int>(std::floor(std::sqrt(std::abs(speed))));
  return steps;
}

int SmoothWheel::Tick(int pos, int range) {
  --left;
  int d = 0;
  if (steps > 0 && left >= 0) {
    double f = double(left) / double(steps);
    d = static_cast<int>(speed * f * f);  // truncates toward zero
  }
  bool atEnd = (d > 0 && pos <= 0) || (d < 0 && pos >= range);
  if (steps <= 0 || left < 0 || d == 0 || atEnd) {
    Reset();
    return 0;
  }
  return d;
}

template <typename View>
static bool SmoothWheelEvent(View* view, SmoothWheel& wheel, TEventUI& event) {
  CPaintManagerUI* pm = view->GetManager();
  if (event.Type == UIEVENT_SCROLLWHEEL) {
    wheel.Notch(event.wParam == 0);
    if (pm) pm->SetTimer(view, kSmoothScrollTimerId, 50);
    return true;
  }
  if (event.Type == UIEVENT_TIMER && event.wParam == kSmoothScrollTimerId) {
    SIZE pos = view->GetScrollPos();
    SIZE range = view->GetScrollRange();
    int d = wheel.Tick(pos.cy, range.cy);
    if (d == 0) {
      if (pm) pm->KillTimer(view, kSmoothScrollTimerId);
    } else {
      view->SetScrollPos({0, pos.cy - d});  // positive moves towards the top
    }
    return true;
  }
  return false;
}

LPVOID CListExUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"ListEx")) return this;
  return CListUI::GetInterface(n);
}

void CListExUI::DoEvent(TEventUI& event) {
  if (!SmoothWheelEvent(this, m_wheel, event)) CListUI::DoEvent(event);
}

LPVOID CTileLayoutExUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"TileLayoutEx")) return this;
  return CTileLayoutUI::GetInterface(n);
}

void CTileLayoutExUI::DoEvent(TEventUI& event) {
  if (!SmoothWheelEvent(this, m_wheel, event)) CTileLayoutUI::DoEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Menus

LPVOID CMenuUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"Menu")) return this;
  return CListUI::GetInterface(n);
}

CMenuElementUI::CMenuElementUI() { m_cxyFixed.cy = 30; }

LPVOID CMenuElementUI::GetInterface(LPCTSTR n) {
  if (Eq(n, L"MenuElement")) return this;
  return CListContainerElementUI::GetInterface(n);
}

void CMenuElementUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  CDuiString name(n);
  if (name == L"textcolor")
    m_dwTextColor = CRenderEngine::ParseColor(v);
  else if (name == L"font")
    m_iFont = ParseInt(v);
  else if (name == L"textpadding")
    m_rcTextPadding = ParseRect(v);
  else if (name == L"icon")
    m_sIcon = v;
  else
    CListContainerElementUI::SetAttribute(n, v);
}

void CMenuElementUI::DoPaint(QPainter& p) {
  CListContainerElementUI::DoPaint(p);
  if (GetCount() > 0) return;
  QRect rc = LocalRect();
  if (!m_sIcon.empty()) {
    RECT icon{4, (GetHeight() - 16) / 2, 20, (GetHeight() - 16) / 2 + 16};
    DrawImage(p, m_sIcon.c_str(), &icon);
  }
  QRect text = rc.adjusted(m_rcTextPadding.left, m_rcTextPadding.top, -m_rcTextPadding.right,
                           -m_rcTextPadding.bottom);
  p.save();
  p.setFont(FontFor(m_pManager, m_iFont));
  p.setPen(ToQColor(IsEnabled() ? m_dwTextColor : 0xFFA0A0A0));
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Q(GetText()));
  p.restore();
}

namespace {
CMenuWnd* g_activeMenu = nullptr;
}

CMenuWnd* CMenuWnd::GetActiveMenu() { return g_activeMenu; }

CMenuWnd* CMenuWnd::Show(CControlUI* owner, LPCTSTR xml, POINT point, DWORD, Options options) {
  if (g_activeMenu) g_activeMenu->Close(IDCANCEL);
  auto* w = new CMenuWnd();
  w->m_sXml = xml ? xml : L"";
  w->m_pOwner = owner;
  w->m_hOwnerWnd = (owner && owner->GetManager()) ? owner->GetManager()->GetPaintWindow() : nullptr;
  w->m_ptBase = point;
  w->m_options = options;
  if (!w->Create(w->m_hOwnerWnd, L"", 0, WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) {
    delete w;
    return nullptr;
  }
  g_activeMenu = w;
  w->ShowWindow(true, true);
  return w;
}

CControlUI* CMenuWnd::CreateControl(LPCTSTR cls) {
  if (Eq(cls, L"Menu")) return new CMenuUI();
  if (Eq(cls, L"MenuElement")) return new CMenuElementUI();
  return nullptr;
}

void CMenuWnd::InitWindow() {
  // The language table translates the Chinese text; in "zh_cn" it shows as it is.
  if (CControlUI* c = m_PaintManager.FindControl(L"menu.tray.mainwnd")) {
    LPCTSTR text = m_options.main_window_visible ? L"隐藏主界面" : L"显示主界面";
    c->SetText(CPaintManagerUI::GetLang() == L"zh_cn" ? text
                                                      : CPaintManagerUI::GetString(text).c_str());
  }
  if (CControlUI* c = m_PaintManager.FindControl(L"panel.update.warning"))
    c->SetVisible(m_options.is_update == 1);
  if (CControlUI* c = m_PaintManager.FindControl(L"label.show.lang")) {
    CDuiString lang = CPaintManagerUI::GetLang();
    if (lang == L"zh_cn")
      c->SetText(L"切换英文");
    else if (lang == L"en")
      c->SetText(L"Switch chinese");
  }
  // Size: the skin's, or the sum of the visible items.
  SIZE sz = m_PaintManager.GetInitSize();
  if (sz.cx <= 0 || sz.cy <= 0) {
    int height = 0;
    for (CControlUI* c : m_PaintManager.FindSubControlsByClass(nullptr, L"MenuElementUI"))
      if (c->IsVisible()) height += c->GetFixedHeight() > 0 ? c->GetFixedHeight() : 30;
    sz = {sz.cx > 0 ? sz.cx : 160, height + 8};
  }
  if (!m_host) return;
  m_host->resize(sz.cx, sz.cy);
  // Place at the point; flip left or up when it would leave the work area.
  QPoint pt(m_ptBase.x, m_ptBase.y);
  QScreen* screen = QGuiApplication::screenAt(pt);
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect work = screen ? screen->availableGeometry() : QRect();
  int x = pt.x(), y = pt.y();
  if (!work.isEmpty()) {
    if (x + sz.cx > work.right() + 1) x = pt.x() - sz.cx;
    if (y + sz.cy > work.bottom() + 1) y = pt.y() - sz.cy;
  }
  m_host->move(x, y);
}

void CMenuWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender &&
      msg.pSender->GetInterface(L"MenuElement")) {
    CDuiString name = msg.pSender->GetName().Left(63);
    auto* copy = new wchar_t[name.size() + 1];
    std::wmemcpy(copy, name.c_str(), name.size() + 1);
    if (!m_hOwnerWnd ||
        !::PostMessageW(m_hOwnerWnd, UIMSG_MENUCLICK, reinterpret_cast<WPARAM>(copy),
                        reinterpret_cast<LPARAM>(m_pOwner)))
      delete[] copy;
    Close(IDOK);
    return;
  }
  WindowImplBase::Notify(msg);
}

LRESULT CMenuWnd::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

void CMenuWnd::OnHostEvent(int type) {
  if (type == QEvent::WindowActivate)
    m_bWasActive = true;
  else if (type == QEvent::WindowDeactivate && m_bWasActive)
    Close(IDCANCEL);
}

void CMenuWnd::OnFinalMessage(HWND h) {
  WindowImplBase::OnFinalMessage(h);
  if (g_activeMenu == this) g_activeMenu = nullptr;
  delete this;
}

// ---------------------------------------------------------------------------------------------
// CWndShadow

namespace {
class ShadowWidget : public QWidget {
 public:
  explicit ShadowWidget(const CDuiString* image)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
        image_(image) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    CRenderEngine::DrawImageString(p, nullptr, rect(), image_->c_str());
  }

 private:
  const CDuiString* image_;
};
}  // namespace

// Follows the owner window's moves, sizes, visibility and end.
class ShadowFilter : public QObject {
 public:
  ShadowFilter(CWndShadow* shadow, QWidget* host) : shadow_(shadow), host_(host) {}
  QWidget* host() const { return host_.data(); }
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        shadow_->Follow();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  CWndShadow* shadow_;
  QPointer<QWidget> host_;
};

CWndShadow::CWndShadow(LPCTSTR imageDesc) : m_sImage(imageDesc ? imageDesc : L"") {}

CWndShadow::~CWndShadow() {
  delete m_filter;
  delete m_shadow;
}

bool CWndShadow::Initialize() {
  QString p = QGuiApplication::platformName();
  return !(p.isEmpty() || p == QLatin1String("minimal") || p == QLatin1String("linuxfb") ||
           p == QLatin1String("eglfs") || p == QLatin1String("vnc") ||
           p == QLatin1String("minimalegl"));
}

void CWndShadow::SetImage(LPCTSTR desc) {
  m_sImage = desc ? desc : L"";
  if (m_shadow) m_shadow->update();
}

bool CWndShadow::Attach(HWND owner) { return Attach(CWindowWnd::FromHandle(owner)); }

bool CWndShadow::Attach(CWindowWnd* owner) {
  if (!owner || !owner->GetHostWidget() || !Initialize() || m_shadow) return false;
  m_pOwner = owner;
  QWidget* host = owner->GetHostWidget();
  m_shadow = new ShadowWidget(&m_sImage);
  auto* filter = new ShadowFilter(this, host);
  m_filter = filter;
  host->installEventFilter(filter);
  QObject::connect(host, &QObject::destroyed, filter, [this] {
    delete m_shadow;
    m_shadow = nullptr;
    m_pOwner = nullptr;
  });
  Follow();
  return true;
}

void CWndShadow::Follow() {
  auto* filter = static_cast<ShadowFilter*>(m_filter);
  QWidget* host = filter ? filter->host() : nullptr;
  if (!m_shadow) return;
  if (!host || !host->isVisible() || host->isMinimized() || host->isMaximized()) {
    m_shadow->hide();
    return;
  }
  QRect g = host->geometry();
  if (m_shadow->geometry() != g) m_shadow->setGeometry(g);
  if (!m_shadow->isVisible()) {
    m_shadow->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) host->raise();
  }
  m_shadow->update();
}

QWidget* CWndShadow::GetShadowWidget() const { return m_shadow; }
bool CWndShadow::IsShown() const { return m_shadow && m_shadow->isVisible(); }

}  // namespace DuiLib
