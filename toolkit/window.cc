// Paint manager, windows on platform window handles, the message pump that lets window
// messages and Qt events share one GUI loop, modal loops, and the tray icon.

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <deque>

#include "platform/paths.h"
#include "toolkit/ui_internal.h"

namespace DuiLib {

// Defined in skin_loader.cc: fills the table of a language from res/lang/<lang>.xml.
void LoadLanguageTable(const CDuiString& lang, std::map<CDuiString, CDuiString>& table);

namespace {

CDuiString g_resourcePath;
CDuiString g_lang = L"zh_cn";
std::map<CDuiString, std::map<CDuiString, CDuiString>> g_strings;  // lang -> id -> text
std::map<CDuiString, bool> g_stringsLoaded;
std::vector<CDuiString> g_searchPaths;
bool g_quitPending = false;
int g_quitCode = 0;
bool g_inMessageLoop = false;           // MessageLoop() runs QApplication::exec
std::vector<QEventLoop*> g_modalLoops;  // ShowModal()'s loops, innermost last
std::deque<UINT> g_modalAnswers;
std::function<void(CWindowWnd&)> g_modalHook;
std::map<HWND, CWindowWnd*> g_windows;  // GUI thread only
QSocketNotifier* g_pump = nullptr;

// Runs every window message waiting for this thread: messages sent by workers first (their
// senders are blocked until we return), then posted ones.
void DrainQueue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      g_quitPending = true;
      g_quitCode = static_cast<int>(msg.wParam);
      // Qt keeps an application quit asked for while QApplication::exec does not run and then
      // ends every later local loop (each modal window) at once. So only a running application
      // loop is told; otherwise the quit waits for MessageLoop() and ends only the modal loops
      // that run now.
      if (g_inMessageLoop) {
        QCoreApplication::exit(g_quitCode);
      } else {
        for (QEventLoop* loop : g_modalLoops) loop->exit(0);
      }
      continue;
    }
    DispatchMessageW(&msg);
  }
}

void EnsurePump() {
  if (g_pump || !QCoreApplication::instance()) return;
  int fd = zelt::platform::QueueWakeFd();
  if (fd < 0) return;
  g_pump = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(g_pump, &QSocketNotifier::activated, g_pump, [] { DrainQueue(); });
  g_pump->setEnabled(true);
}

// The offscreen platform cannot stack windows and says so on every raise().
bool CanRaise() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

bool IsAbsolutePath(const CDuiString& p) { return !p.empty() && p[0] == L'/'; }

CDuiString Normalize(CDuiString p) {
  std::replace(p.begin(), p.end(), L'\\', L'/');
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Process-wide settings

void CPaintManagerUI::SetInstance(void*) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "zelt";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
  QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"),
                            QStringLiteral("WenQuanYi Micro Hei"));
  QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei"));
  QApplication::setQuitOnLastWindowClosed(false);
  EnsurePump();
}

void CPaintManagerUI::SetLang(LPCTSTR lang) { g_lang = lang ? lang : L"zh_cn"; }
CDuiString CPaintManagerUI::GetLang() { return g_lang; }

void CPaintManagerUI::SetResourcePath(LPCTSTR path) {
  g_resourcePath = Normalize(CDuiString(path));
  if (!g_resourcePath.empty() && g_resourcePath.back() != L'/') g_resourcePath += L'/';
  g_stringsLoaded.clear();
}

CDuiString CPaintManagerUI::GetResourcePath() { return g_resourcePath; }

CDuiString CPaintManagerUI::GetInstancePath() {
  CDuiString p = W(QString::fromStdString(zelt::platform::ProgramDir()));
  if (!p.empty() && p.back() != L'/') p += L'/';
  return p;
}

CDuiString CPaintManagerUI::GetString(LPCTSTR id) {
  CDuiString key(id);
  if (!g_stringsLoaded[g_lang]) {
    g_stringsLoaded[g_lang] = true;
    LoadLanguageTable(g_lang, g_strings[g_lang]);
  }
  auto& table = g_strings[g_lang];
  auto it = table.find(key);
  return it == table.end() ? key : it->second;
}

void CPaintManagerUI::AddString(LPCTSTR lang, LPCTSTR id, LPCTSTR text) {
  g_strings[CDuiString(lang)][CDuiString(id)] = CDuiString(text);
}

int CPaintManagerUI::MessageLoop() {
  EnsurePump();
  if (g_quitPending) {
    g_quitPending = false;
    return g_quitCode;
  }
  DrainQueue();
  if (g_quitPending) {
    g_quitPending = false;
    return g_quitCode;
  }
  g_inMessageLoop = true;
  int code = QApplication::exec();
  g_inMessageLoop = false;
  g_quitPending = false;
  return code;
}

void CPaintManagerUI::Term() {
  delete g_pump;
  g_pump = nullptr;
  g_strings.clear();
  g_stringsLoaded.clear();
}

CDuiString CPaintManagerUI::FindResourceFile(LPCTSTR name, LPCTSTR skinDir) {
  CDuiString n = Normalize(CDuiString(name));
  if (n.empty()) return {};
  auto exists = [](const CDuiString& p) { return QFileInfo(Q(p)).isFile(); };
  if (IsAbsolutePath(n)) return exists(n) ? n : CDuiString();
  std::vector<CDuiString> candidates;
  if (skinDir && *skinDir) candidates.push_back(CDuiString(skinDir) + n);
  candidates.push_back(g_resourcePath + L"res/" + n);
  candidates.push_back(g_resourcePath + n);
  for (auto& dir : g_searchPaths) candidates.push_back(dir + n);
  for (auto& c : candidates)
    if (exists(c)) return c;
  return {};
}

void CPaintManagerUI::AddSearchPath(LPCTSTR dir) {
  CDuiString d = Normalize(CDuiString(dir));
  if (d.empty()) return;
  if (d.back() != L'/') d += L'/';
  if (std::find(g_searchPaths.begin(), g_searchPaths.end(), d) == g_searchPaths.end())
    g_searchPaths.push_back(d);
  g_stringsLoaded.clear();
}

// ---------------------------------------------------------------------------------------------
// Per-window manager

struct CPaintManagerUI::TimerEntry {
  CControlUI* control = nullptr;
  UINT id = 0;
  QTimer* timer = nullptr;
  ~TimerEntry() {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
};

CPaintManagerUI::CPaintManagerUI() : m_alive(std::make_shared<bool>(true)) {}

CPaintManagerUI::~CPaintManagerUI() {
  *m_alive = false;
  m_aTimers.clear();
  if (m_pRoot) {
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    root->SetManager(nullptr, nullptr, false);
    delete root;
  }
}

void CPaintManagerUI::Init(HWND hWnd, QWidget* host) {
  m_hWndPaint = hWnd;
  m_host = host;
}

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
  if (!pControl) return false;
  if (m_pRoot && m_pRoot != pControl) DetachAndReleaseRoot();
  m_pRoot = pControl;
  pControl->SetManager(this, nullptr, true);
  pControl->AttachWidget(m_host);
  UpdateLayout();
  return true;
}

void CPaintManagerUI::DetachAndReleaseRoot() {
  m_aTimers.clear();
  m_pFocus = nullptr;
  if (!m_pRoot) return;
  CControlUI* root = m_pRoot;
  m_pRoot = nullptr;
  root->SetManager(nullptr, nullptr, false);
  // The tree may be in the middle of handling an event (a click that closed the window).
  QTimer::singleShot(0, qApp, [root] { delete root; });
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR name) const {
  return (m_pRoot && name) ? m_pRoot->FindControlByName(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (!m_pRoot) return nullptr;
  std::vector<CControlUI*> all;
  m_pRoot->CollectControls(all);
  CControlUI* best = nullptr;
  for (CControlUI* c : all) {
    bool shown = true;
    for (CControlUI* p = c; p; p = p->GetParent()) shown = shown && p->IsVisible();
    if (shown && ToQRect(c->GetPos()).contains(pt.x, pt.y)) best = c;
  }
  return best;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, LPCTSTR name) const {
  if (!parent) parent = m_pRoot;
  return parent ? parent->FindControlByName(name) : nullptr;
}

static bool ClassMatches(CControlUI* c, LPCTSTR cls) {
  if (Eq(c->GetClass(), cls)) return true;
  std::wstring s(cls);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, L"UI") == 0) s.resize(s.size() - 2);
  return Eq(c->GetClass(), (s + L"UI").c_str());
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent, LPCTSTR cls, int index) {
  auto all = FindSubControlsByClass(parent, cls);
  return (index >= 0 && index < static_cast<int>(all.size())) ? all[index] : nullptr;
}

std::vector<CControlUI*> CPaintManagerUI::FindSubControlsByClass(CControlUI* parent, LPCTSTR cls) {
  std::vector<CControlUI*> all, out;
  if (!parent) parent = m_pRoot;
  if (!parent || !cls) return out;
  parent->CollectControls(all);
  for (CControlUI* c : all)
    if (c != parent && ClassMatches(c, cls)) out.push_back(c);
  return out;
}

bool CPaintManagerUI::AddNotifier(INotifyUI* n) {
  if (!n || std::find(m_aNotifiers.begin(), m_aNotifiers.end(), n) != m_aNotifiers.end())
    return false;
  m_aNotifiers.push_back(n);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* n) {
  auto it = std::find(m_aNotifiers.begin(), m_aNotifiers.end(), n);
  if (it == m_aNotifiers.end()) return false;
  m_aNotifiers.erase(it);
  return true;
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* f) {
  if (!f) return false;
  m_aMessageFilters.push_back(f);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* f) {
  auto it = std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), f);
  if (it == m_aMessageFilters.end()) return false;
  m_aMessageFilters.erase(it);
  return true;
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  auto filters = m_aMessageFilters;
  for (IMessageFilterUI* f : filters) {
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  msg.dwTimestamp = static_cast<DWORD>(QDateTime::currentMSecsSinceEpoch());
  if (async) {
    TNotifyUI copy = msg;
    auto alive = m_alive;
    QTimer::singleShot(0, qApp, [this, alive, copy]() mutable {
      if (*alive) SendNotify(copy, false);
    });
    return;
  }
  auto alive = m_alive;
  auto notifiers = m_aNotifiers;
  for (INotifyUI* n : notifiers) {
    if (!*alive) return;
    if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), n) == m_aNotifiers.end()) continue;
    n->Notify(msg);
  }
}

void CPaintManagerUI::SendNotify(CControlUI* c, LPCTSTR type, WPARAM w, LPARAM l, bool async) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = c;
  msg.wParam = w;
  msg.lParam = l;
  QPoint cur = m_host ? m_host->mapFromGlobal(QCursor::pos()) : QPoint();
  msg.ptMouse = {cur.x(), cur.y()};
  SendNotify(msg, async);
}

bool CPaintManagerUI::SetTimer(CControlUI* c, UINT id, UINT elapse) {
  if (!c || !QCoreApplication::instance()) return false;
  KillTimer(c, id);
  auto e = std::make_unique<TimerEntry>();
  e->control = c;
  e->id = id;
  e->timer = new QTimer();
  e->timer->setInterval(static_cast<int>(elapse));
  auto alive = m_alive;
  QObject::connect(e->timer, &QTimer::timeout, e->timer, [this, alive, c, id] {
    if (!*alive || !HasTimer(c, id)) return;
    TEventUI ev;
    ev.Type = UIEVENT_TIMER;
    ev.pSender = c;
    ev.wParam = id;
    ev.dwTimestamp = static_cast<DWORD>(QDateTime::currentMSecsSinceEpoch());
    c->DoEvent(ev);
  });
  e->timer->start();
  m_aTimers.push_back(std::move(e));
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* c, UINT id) {
  for (auto it = m_aTimers.begin(); it != m_aTimers.end(); ++it) {
    if ((*it)->control == c && (*it)->id == id) {
      m_aTimers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* c) {
  m_aTimers.erase(
      std::remove_if(m_aTimers.begin(), m_aTimers.end(),
                     [c](const std::unique_ptr<TimerEntry>& e) { return e->control == c; }),
      m_aTimers.end());
}

bool CPaintManagerUI::HasTimer(CControlUI* c, UINT id) const {
  for (auto& e : m_aTimers)
    if (e->control == c && e->id == id) return true;
  return false;
}

void CPaintManagerUI::SetFocus(CControlUI* c) {
  if (c == m_pFocus) return;
  CControlUI* old = m_pFocus;
  m_pFocus = c;
  if (old) {
    TEventUI ev;
    ev.Type = UIEVENT_KILLFOCUS;
    ev.pSender = old;
    old->DoEvent(ev);
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  if (c && m_pFocus == c) {
    if (QWidget* w = c->GetWidget()) {
      if (w->focusPolicy() == Qt::NoFocus && !w->focusProxy()) w->setFocusPolicy(Qt::ClickFocus);
      if (!w->hasFocus()) w->setFocus();
    }
    TEventUI ev;
    ev.Type = UIEVENT_SETFOCUS;
    ev.pSender = c;
    c->DoEvent(ev);
    SendNotify(c, DUI_MSGTYPE_SETFOCUS);
  }
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  m_szInitWindowSize = {cx, cy};
  if (m_host && cx > 0 && cy > 0) m_host->resize(cx, cy);
}

void CPaintManagerUI::AddFont(int id, LPCTSTR name, int size, bool bold, bool underline,
                              bool italic, bool isDefault) {
  FontInfo fi;
  fi.name = name ? name : L"";
  fi.size = size;
  fi.bold = bold;
  fi.underline = underline;
  fi.italic = italic;
  m_fonts[id] = fi;
  if (isDefault) m_iDefaultFont = id;
}

CPaintManagerUI::FontInfo CPaintManagerUI::GetFontInfo(int id) const {
  auto it = m_fonts.find(id);
  if (it != m_fonts.end()) return it->second;
  it = m_fonts.find(m_iDefaultFont);
  if (it != m_fonts.end()) return it->second;
  return FontInfo();
}

void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR name, LPCTSTR list) {
  m_defaultAttrs[CDuiString(name)] = CDuiString(list);
}

CDuiString CPaintManagerUI::GetDefaultAttributeList(LPCTSTR name) const {
  auto it = m_defaultAttrs.find(CDuiString(name));
  return it == m_defaultAttrs.end() ? CDuiString() : it->second;
}

void CPaintManagerUI::UpdateLayout() {
  m_bUpdatePending = false;
  if (!m_pRoot || !m_host) return;
  m_pRoot->SetPos({0, 0, m_host->width(), m_host->height()});
}

void CPaintManagerUI::NeedUpdate() {
  if (m_bUpdatePending || !m_host) return;
  m_bUpdatePending = true;
  auto alive = m_alive;
  QTimer::singleShot(0, qApp, [this, alive] {
    if (*alive && m_bUpdatePending) UpdateLayout();
  });
}

void CPaintManagerUI::ReapObjects(CControlUI* c) {
  KillTimer(c);
  if (m_pFocus == c) m_pFocus = nullptr;
}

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

UINT CWindowWnd::ShowModal() {
  if (!m_hWnd) return 0;
  UINT result = 0;
  QEventLoop loop;
  auto alive = m_alive;
  m_pModalResult = &result;
  m_pModalLoop = &loop;
  HWND self = m_hWnd;
  CWindowWnd* owner = FromHandle(m_hWndOwner);
  QPointer<QWidget> ownerHost = owner ? owner->m_host : nullptr;
  if (ownerHost) ownerHost->setEnabled(false);
  ShowWindow(true, true);
  if (!g_modalAnswers.empty()) {
    UINT code = g_modalAnswers.front();
    g_modalAnswers.pop_front();
    QTimer::singleShot(0, qApp, [self, code] { ::PostMessageW(self, WM_CLOSE, code, 0); });
  } else if (g_modalHook) {
    auto hook = g_modalHook;
    QTimer::singleShot(0, qApp, [this, alive, hook] {
      if (*alive && m_hWnd) hook(*this);
    });
  }
  if (*alive && m_hWnd) {
    g_modalLoops.push_back(&loop);
    loop.exec();
    g_modalLoops.erase(std::find(g_modalLoops.begin(), g_modalLoops.end(), &loop));
  }
  if (*alive) {
    m_pModalLoop = nullptr;
    m_pModalResult = nullptr;
  }
  if (ownerHost) {
    ownerHost->setEnabled(true);
    ownerHost->activateWindow();
  }
  return result;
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

void CWindowWnd::PushModalAnswer(UINT code) { g_modalAnswers.push_back(code); }
void CWindowWnd::ClearModalAnswers() { g_modalAnswers.clear(); }
void CWindowWnd::SetModalHook(std::function<void(CWindowWnd&)> hook) {
  g_modalHook = std::move(hook);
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

// ---------------------------------------------------------------------------------------------
// Tray icon

CTrayIcon::CTrayIcon() = default;
CTrayIcon::~CTrayIcon() { Remove(); }

bool CTrayIcon::Add(HWND owner, UINT message, LPCTSTR tip, LPCTSTR iconFile) {
  Remove();
  CPaintManagerUI::SetInstance();
  m_hOwner = owner;
  m_uMessage = message;
  m_tray = new QSystemTrayIcon();
  CDuiString icon = CPaintManagerUI::FindResourceFile(iconFile ? iconFile : L"app_icon.png");
  if (!icon.empty()) {
    m_tray->setIcon(QIcon(Q(icon)));
  } else {
    QPixmap pm(16, 16);
    pm.fill(QColor(0x30, 0x8C, 0xF0));
    m_tray->setIcon(QIcon(pm));
  }
  m_tray->setToolTip(Q(tip));
  QObject::connect(m_tray, &QSystemTrayIcon::activated, m_tray,
                   [this](QSystemTrayIcon::ActivationReason r) {
                     if (r == QSystemTrayIcon::Trigger)
                       OnActivated(true);
                     else if (r == QSystemTrayIcon::Context)
                       OnActivated(false);
                   });
  if (QSystemTrayIcon::isSystemTrayAvailable()) m_tray->show();
  return true;
}

void CTrayIcon::Remove() {
  if (!m_tray) return;
  m_tray->hide();
  m_tray->deleteLater();
  m_tray = nullptr;
}

void CTrayIcon::SetToolTip(LPCTSTR tip) {
  if (m_tray) m_tray->setToolTip(Q(tip));
}

void CTrayIcon::OnActivated(bool left) {
  if (m_hOwner) ::PostMessageW(m_hOwner, m_uMessage, 0, left ? WM_LBUTTONUP : WM_RBUTTONUP);
}

POINT GetCursorPoint() {
  QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}

}  // namespace DuiLib
