// Modal loops: ShowModal runs a nested loop (window messages included) until its window goes,
// with the owner disabled meanwhile; tests queue the answers of the next modal windows or hook
// into them. GUI thread only.

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>

#include "toolkit/ui_internal.h"
#include "toolkit/window_shared.h"

namespace DuiLib {

namespace {

std::deque<UINT> g_modalAnswers;
std::function<void(CWindowWnd&)> g_modalHook;

}  // namespace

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

void CWindowWnd::PushModalAnswer(UINT code) { g_modalAnswers.push_back(code); }
void CWindowWnd::ClearModalAnswers() { g_modalAnswers.clear(); }
void CWindowWnd::SetModalHook(std::function<void(CWindowWnd&)> hook) {
  g_modalHook = std::move(hook);
}

}  // namespace DuiLib
