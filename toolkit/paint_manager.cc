// CPaintManagerUI: the process-wide settings (interface language and its strings, resource
// folders) and each window's manager of its control tree: lookup, notifiers and message
// filters, timers, focus, fonts and layout. GUI thread only.

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "platform/paths.h"
#include "toolkit/ui_internal.h"
#include "toolkit/window_shared.h"

namespace DuiLib {

// Defined in skin_loader.cc: fills the table of a language from res/lang/<lang>.xml.
void LoadLanguageTable(const CDuiString& lang, std::map<CDuiString, CDuiString>& table);

std::map<CDuiString, std::map<CDuiString, CDuiString>> g_strings;  // lang -> id -> text
std::map<CDuiString, bool> g_stringsLoaded;

namespace {

CDuiString g_resourcePath;
CDuiString g_lang = L"zh_cn";
std::vector<CDuiString> g_searchPaths;

CDuiString Normalize(CDuiString p) {
  std::replace(p.begin(), p.end(), L'\\', L'/');
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Process-wide settings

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

}  // namespace DuiLib
