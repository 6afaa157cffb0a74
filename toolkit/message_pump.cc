// The message pump that lets window messages and Qt events share one GUI loop: the toolkit's
// start (the application object, the pump on the queue's wake descriptor), the program's
// message loop and the toolkit's end. GUI thread only.

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QSocketNotifier>

#include "toolkit/ui_internal.h"
#include "toolkit/window_shared.h"

namespace DuiLib {

std::vector<QEventLoop*> g_modalLoops;  // ShowModal()'s loops, innermost last

namespace {

bool g_quitPending = false;
int g_quitCode = 0;
bool g_inMessageLoop = false;  // MessageLoop() runs QApplication::exec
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

}  // namespace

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

}  // namespace DuiLib
