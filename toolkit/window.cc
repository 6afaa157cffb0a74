// Windows on platform window handles: the Qt widget that hosts a window, CWindowWnd and
// WindowImplBase (skin, notifications, message dispatch). GUI thread only.

#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "toolkit/ui_internal.h"
#include "toolkit/window_shared.h"

namespace DuiLib {

namespace {

std::map<HWND, CWindowWnd*> g_windows;  // GUI thread only

// The offscreen platform cannot stack windows and says so on every raise().
bool CanRaise() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window host widget

class WindowHostWidget : public QWidget {
 public:
  explicit WindowHostWidget(CWindowWnd* owner) : owner_(owner) {}
  void Orphan() { owner_ = nullptr; }

 protected:
  void resizeEvent(QResizeEvent*) override { SendSize(); }
  void moveEvent(QMoveEvent*) override {
    if (owner_) owner_->RawProc(owner_->m_hWnd, WM_MOVE, 0, MAKELPARAM(x(), y()));
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange) SendSize();
    QWidget::changeEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (owner_ && owner_->m_hWnd) owner_->RawProc(owner_->m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  bool event(QEvent* e) override {
    if (owner_ && (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate))
      owner_->OnHostEvent(e->type());
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
  }

 private:
  void SendSize() {
    if (!owner_ || !owner_->m_hWnd) return;
    UINT type = isMinimized() ? SIZE_MINIMIZED : isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    owner_->RawProc(owner_->m_hWnd, WM_SIZE, type, MAKELPARAM(width(), height()));
  }
  CWindowWnd* owner_;
};

// ---------------------------------------------------------------------------------------------
// CWindowWnd

CWindowWnd::CWindowWnd() : m_alive(std::make_shared<bool>(true)) {}

CWindowWnd::~CWindowWnd() {
  *m_alive = false;
  if (m_hWnd) {
    g_windows.erase(m_hWnd);
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    ::DestroyWindow(h);
  }
  if (m_pModalLoop) m_pModalLoop->quit();
  DestroyHost();
}

CWindowWnd* CWindowWnd::FromHandle(HWND h) {
  auto it = g_windows.find(h);
  return it == g_windows.end() ? nullptr : it->second;
}

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x, int y, int cx,
                        int cy) {
  if (m_hWnd) return m_hWnd;
  CPaintManagerUI::SetInstance();
  m_hWndOwner = parent;
  m_sTitle = name ? name : L"";
  m_dwStyle = style;
  m_dwExStyle = exStyle;
  auto* host = new WindowHostWidget(this);
  m_host = host;
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  host->setWindowFlags(flags);
  host->setWindowTitle(Q(m_sTitle));
  if (cx > 0 && cy > 0) host->resize(cx, cy);
  host->move(x, y);
  auto alive = m_alive;
  m_hWnd = zelt::platform::CreateMessageWindow(
      [this, alive](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return *alive ? RawProc(h, m, w, l) : 0;
      },
      GetWindowClassName(), m_sTitle);
  if (!m_hWnd) {
    DestroyHost();
    return nullptr;
  }
  g_windows[m_hWnd] = this;
  RawProc(m_hWnd, WM_CREATE, 0, 0);
  if (!*alive) return nullptr;
  if (m_hWnd && (style & WS_VISIBLE)) ShowWindow(true, true);
  return m_hWnd;
}

HWND CWindowWnd::CreateDuiWindow(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle) {
  return Create(parent, name, style, exStyle);
}

LRESULT CWindowWnd::RawProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_NCDESTROY) return HandleMessage(m, w, l);
  // Final message: the window is gone; the object may delete itself in OnFinalMessage.
  g_windows.erase(h);
  m_hWnd = nullptr;
  DestroyHost();
  if (m_pModalLoop) m_pModalLoop->quit();
  OnFinalMessage(h);
  return 0;
}

LRESULT CWindowWnd::HandleMessage(UINT m, WPARAM w, LPARAM l) { return DefWindowProc(m, w, l); }

LRESULT CWindowWnd::DefWindowProc(UINT m, WPARAM w, LPARAM) {
  switch (m) {
    case WM_CLOSE:
      if (m_pModalResult) *m_pModalResult = static_cast<UINT>(w);
      if (m_hWnd && !m_bDestroying) {
        m_bDestroying = true;
        if (m_host) m_host->hide();
        ::DestroyWindow(m_hWnd);
      }
      return 0;
    case WM_SYSCOMMAND:
      if (!m_host) return 0;
      switch (w & 0xFFF0) {
        case SC_MINIMIZE:
          m_host->showMinimized();
          break;
        case SC_MAXIMIZE:
          m_host->showMaximized();
          break;
        case SC_RESTORE:
          m_host->showNormal();
          break;
        case SC_CLOSE:
          SendMessage(WM_CLOSE);
          break;
        default:
          break;
      }
      return 0;
    default:
      return 0;
  }
}

void CWindowWnd::OnFinalMessage(HWND) {}

void CWindowWnd::DestroyHost() {
  if (!m_host) return;
  auto* host = static_cast<WindowHostWidget*>(m_host);
  m_host = nullptr;
  host->Orphan();
  host->hide();
  host->deleteLater();
}

void CWindowWnd::SetIcon(UINT) {
  if (!m_host) return;
  CDuiString icon = CPaintManagerUI::FindResourceFile(L"app_icon.png");
  if (!icon.empty()) m_host->setWindowIcon(QIcon(Q(icon)));
}

void CWindowWnd::CenterWindow() {
  if (!m_host) return;
  QRect area;
  CWindowWnd* owner = FromHandle(m_hWndOwner);
  if (owner && owner->m_host && owner->m_host->isVisible()) {
    area = owner->m_host->frameGeometry();
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    area = s->availableGeometry();
  }
  if (area.isEmpty()) return;
  QSize sz = m_host->size();
  m_host->move(area.center().x() - sz.width() / 2, area.center().y() - sz.height() / 2);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
  if (!m_host) return;
  if (!bShow) {
    m_host->hide();
    return;
  }
  if (m_host->isMinimized())
    m_host->showNormal();
  else
    m_host->show();
  if (bTakeFocus) {
    if (CanRaise()) m_host->raise();
    m_host->activateWindow();
  }
  if (!m_bFirstShowDone) {
    m_bFirstShowDone = true;
    auto alive = m_alive;
    QTimer::singleShot(0, qApp, [this, alive] {
      if (*alive && m_hWnd) OnFirstShow();
    });
  }
}

bool CWindowWnd::IsWindowVisible() const { return m_host && m_host->isVisible(); }
bool CWindowWnd::IsMinimized() const { return m_host && m_host->isMinimized(); }
bool CWindowWnd::IsMaximized() const { return m_host && m_host->isMaximized(); }

void CWindowWnd::BringToForeground() {
  if (!m_host) return;
  ShowWindow(true, true);
}

void CWindowWnd::Close(UINT nRet) {
  if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, nRet, 0);
}

LRESULT CWindowWnd::SendMessage(UINT m, WPARAM w, LPARAM l) {
  return m_hWnd ? ::SendMessageW(m_hWnd, m, w, l) : 0;
}

LRESULT CWindowWnd::PostMessage(UINT m, WPARAM w, LPARAM l) {
  return m_hWnd ? ::PostMessageW(m_hWnd, m, w, l) : FALSE;
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  if (!m_host) return;
  m_host->resize(cx < 0 ? m_host->width() : cx, cy < 0 ? m_host->height() : cy);
}

void CWindowWnd::SetWindowText(LPCTSTR title) {
  m_sTitle = title ? title : L"";
  if (m_host) m_host->setWindowTitle(Q(m_sTitle));
  if (m_hWnd) ::SetWindowTextW(m_hWnd, m_sTitle.c_str());
}

RECT CWindowWnd::GetWindowRect() const { return m_host ? ToRect(m_host->frameGeometry()) : RECT{}; }

void CWindowWnd::MoveWindow(int x, int y, int cx, int cy) {
  if (!m_host) return;
  m_host->move(x, y);
  if (cx > 0 && cy > 0) m_host->resize(cx, cy);
}

void CWindowWnd::ClientToScreen(POINT& pt) const {
  if (!m_host) return;
  QPoint g = m_host->mapToGlobal(QPoint(pt.x, pt.y));
  pt = {g.x(), g.y()};
}

void CWindowWnd::SetWindowRoundRegion(RECT rc, int cx, int cy) {
  if (!m_host) return;
  if (rc.right <= rc.left || rc.bottom <= rc.top) {
    m_host->clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(ToQRect(rc)), cx / 2.0, cy / 2.0);
  m_host->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// ---------------------------------------------------------------------------------------------
// WindowImplBase

void WindowImplBase::OnFinalMessage(HWND) { m_PaintManager.RemoveNotifier(this); }

void WindowImplBase::Cleanup() {}

CControlUI* WindowImplBase::CreateControl(LPCTSTR) { return nullptr; }

void WindowImplBase::OnFirstShow() {
  if (CControlUI* root = m_PaintManager.GetRoot())
    m_PaintManager.SendNotify(root, DUI_MSGTYPE_WINDOWINIT);
}

bool WindowImplBase::IsCaptionPoint(POINT pt) const {
  RECT cap = m_PaintManager.GetCaptionRect();
  if (!m_host || cap.bottom <= cap.top) return false;
  return pt.x >= cap.left && pt.x < m_host->width() - cap.right && pt.y >= cap.top &&
         pt.y < cap.bottom;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  const CDuiString& t = msg.sType;
  if (t == DUI_MSGTYPE_CLICK)
    OnClick(msg);
  else if (t == DUI_MSGTYPE_SELECTCHANGED)
    OnSelectChanged(msg);
  else if (t == DUI_MSGTYPE_ITEMCLICK)
    OnItemClick(msg);
  else if (t == DUI_MSGTYPE_ITEMSELECT)
    OnItemSelect(msg);
  else if (t == DUI_MSGTYPE_TEXTCHANGED)
    OnTextChanged(msg);
  else if (t == DUI_MSGTYPE_RETURN)
    OnReturn(msg);
  else if (t == DUI_MSGTYPE_TIMER)
    OnTimer(msg);
  else if (t == DUI_MSGTYPE_MENU)
    OnMenu(msg);
  else if (t == DUI_MSGTYPE_VALUECHANGED)
    OnValueChanged(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn")
    Close();
  else if (name == L"minbtn")
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"maxbtn")
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == L"restorebtn")
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

LRESULT WindowImplBase::HandleMessage(UINT m, WPARAM w, LPARAM l) {
  LRESULT res = 0;
  BOOL handled = TRUE;
  switch (m) {
    case WM_CREATE:
      res = OnCreate(m, w, l, handled);
      break;
    case WM_CLOSE:
      res = OnClose(m, w, l, handled);
      break;
    case WM_DESTROY:
      res = OnDestroy(m, w, l, handled);
      m_PaintManager.DetachAndReleaseRoot();
      break;
    case WM_SIZE:
      m_PaintManager.UpdateLayout();
      res = OnSize(m, w, l, handled);
      break;
    case WM_SYSCOMMAND:
      res = OnSysCommand(m, w, l, handled);
      break;
    default:
      handled = FALSE;
      break;
  }
  if (handled) return res;
  res = HandleCustomMessage(m, w, l, handled);
  if (handled) return res;
  if (m_PaintManager.MessageHandler(m, w, l, res)) return res;
  return CWindowWnd::HandleMessage(m, w, l);
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = TRUE;
  m_PaintManager.Init(m_hWnd, m_host);
  CDuiString file = GetSkinFile();
  std::replace(file.begin(), file.end(), L'\\', L'/');
  CDuiString path = IsAbsolutePath(file) ? file : CDuiString();
  if (path.empty()) {
    CDuiString folder = GetSkinFolder();
    std::replace(folder.begin(), folder.end(), L'\\', L'/');
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    path = CPaintManagerUI::GetResourcePath() + folder + file;
    if (!QFileInfo(Q(path)).isFile()) path = file;  // let the builder search
  }
  CDialogBuilder builder;
  CControlUI* root = builder.Create(path.c_str(), nullptr, this, &m_PaintManager);
  if (!root) {
    qWarning("toolkit: skin %s: %s", qPrintable(Q(path)), qPrintable(Q(builder.GetLastError())));
    root = new CVerticalLayoutUI();
  }
  SIZE init = m_PaintManager.GetInitSize();
  if (init.cx > 0 && init.cy > 0 && m_host) m_host->resize(init.cx, init.cy);
  m_PaintManager.AttachDialog(root);
  m_PaintManager.AddNotifier(this);
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM w, LPARAM, BOOL& bHandled) {
  SIZE corner = m_PaintManager.GetRoundCorner();
  if (w != SIZE_MINIMIZED && m_host && (corner.cx != 0 || corner.cy != 0)) {
    SetWindowRoundRegion({11, 11, m_host->width() - 10, m_host->height() - 10}, corner.cx,
                         corner.cy);
  }
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT m, WPARAM w, LPARAM l, BOOL& bHandled) {
  bHandled = TRUE;
  if ((w & 0xFFF0) == SC_CLOSE) {
    SendMessage(WM_CLOSE);
    return 0;
  }
  bool zoomed = IsMaximized();
  LRESULT res = CWindowWnd::DefWindowProc(m, w, l);
  if (zoomed != IsMaximized()) {
    CControlUI* maxbtn = m_PaintManager.FindControl(L"maxbtn");
    CControlUI* restorebtn = m_PaintManager.FindControl(L"restorebtn");
    if (maxbtn) maxbtn->SetVisible(zoomed);
    if (restorebtn) restorebtn->SetVisible(!zoomed);
  }
  return res;
}

POINT GetCursorPoint() {
  QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}

}  // namespace DuiLib
