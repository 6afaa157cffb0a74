// Helpers of the tests that drive windows offscreen (the toolkit's and both programs'): pump the
// GUI loop (window messages included) with a bound, click and type as the mouse and keyboard
// would, read controls by name, read the menu that is open, and answer modal windows from a
// queue of handlers while recording each one that opened. GUI thread only.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "toolkit/custom_controls.h"

namespace zelt::test {

using namespace DuiLib;

// Runs the GUI loop (window messages included) until `done` or the time-out.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return WaitUntil(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
      },
      timeout);
}

inline void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A control name for a failure message.
inline std::string NameOf(const std::wstring& name) {
  return QString::fromStdWString(name).toStdString();
}

inline std::wstring TextOf(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  return c ? std::wstring(c->GetText()) : L"<missing " + std::wstring(name) + L">";
}

inline bool Shown(CPaintManagerUI& pm, const std::wstring& name) {
  CControlUI* c = pm.FindControl(name.c_str());
  return c && c->IsVisible();
}

// A click on the control's widget, as the mouse would give it.
inline void Click(CPaintManagerUI& pm, const std::wstring& name) {
  pm.UpdateLayout();
  Pump(1);
  // Looked up after the pump: a worker's answer handled there may have rebuilt the control
  // (an application list arriving replaces every tile).
  CControlUI* c = pm.FindControl(name.c_str());
  ASSERT_NE(c, nullptr) << "no control " << NameOf(name);
  ASSERT_TRUE(SimulateClick(c)) << NameOf(name);
  Pump(2);
}

// A left click at a point of the control (relative to its top-left corner).
inline void ClickAt(CControlUI* c, int x, int y) {
  ASSERT_NE(c, nullptr);
  QWidget* w = c->GetWidget();
  ASSERT_NE(w, nullptr);
  QPointF pt(x, y);
  QPointF global = w->mapToGlobal(pt);
  QMouseEvent press(QEvent::MouseButtonPress, pt, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, pt, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
  Pump(2);
}

// Types text at the end of an edit key by key, as a user would (so "textchanged" follows).
inline void TypeInto(CEditUI* edit, const std::wstring& text) {
  ASSERT_NE(edit, nullptr);
  QLineEdit* line = edit->GetLineEdit();
  line->setFocus();
  for (wchar_t c : text) {
    QString s = QString::fromWCharArray(&c, 1);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
    QApplication::sendEvent(line, &press);
  }
  Pump(2);
}

// Replaces the text of the edit named `name` by typing `text` into it.
inline void TypeInto(CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text) {
  auto* edit = dynamic_cast<CEditUI*>(pm.FindControl(name));
  ASSERT_NE(edit, nullptr) << NameOf(name);
  edit->SetText(L"");
  TypeInto(edit, text);
}

// Waits for a menu to open, reads the text of its item `item` and closes it again; empty (with
// a failure) when no menu opened.
inline std::wstring ActiveMenuText(const wchar_t* item) {
  EXPECT_TRUE(PumpUntil([] { return CMenuWnd::GetActiveMenu() != nullptr; }));
  CMenuWnd* menu = CMenuWnd::GetActiveMenu();
  if (!menu) return {};
  std::wstring text = TextOf(menu->GetPaintManager(), item);
  menu->Close(IDCANCEL);
  EXPECT_TRUE(PumpUntil([] { return CMenuWnd::GetActiveMenu() == nullptr; }));
  return text;
}

// A modal window as it opened: its title, its message and, for the success or error box, its
// headline ("操作成功！" or "错误！").
struct SeenModal {
  std::wstring title;
  std::wstring text;
  std::wstring headline;
};

// Answers the modal windows that open while it is installed: each is recorded, then handled by
// the next queued handler, or closed with IDCANCEL when none is left. A handler that leaves its
// window open is not waited for beyond 20 seconds.
class ModalAnswers {
 public:
  using Handler = std::function<void(WindowImplBase&)>;

  void Install() {
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook([this](CWindowWnd& window) { OnModal(window); });
  }
  void Remove() {
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook(nullptr);
    handlers_.clear();
  }

  // Queues the handler of the next modal window.
  void Answer(Handler handler) { handlers_.push_back(std::move(handler)); }
  // Queues a click on a button of the next modal window.
  void AnswerClick(const std::wstring& button) {
    Answer([button](WindowImplBase& w) { Click(w.GetPaintManager(), button); });
  }

  std::vector<SeenModal> seen;

 private:
  void OnModal(CWindowWnd& window) {
    auto* win = dynamic_cast<WindowImplBase*>(&window);
    if (!win) {
      window.Close(IDCANCEL);
      return;
    }
    Pump(2);
    CPaintManagerUI& pm = win->GetPaintManager();
    SeenModal modal;
    modal.title = window.GetWindowText();
    if (pm.FindControl(L"Text.Msg")) modal.text = TextOf(pm, L"Text.Msg");
    if (pm.FindControl(L"label.show.tip")) modal.headline = TextOf(pm, L"label.show.tip");
    seen.push_back(modal);
    HWND hwnd = window.GetHWND();
    if (handlers_.empty()) {
      window.Close(IDCANCEL);
      return;
    }
    Handler handler = std::move(handlers_.front());
    handlers_.pop_front();
    handler(*win);
    // A handler that failed half-way must not leave the test inside the modal loop.
    QTimer::singleShot(20000, qApp, [hwnd] {
      if (CWindowWnd::FromHandle(hwnd)) ::PostMessageW(hwnd, WM_CLOSE, IDCANCEL, 0);
    });
  }

  std::deque<Handler> handlers_;
};

}  // namespace zelt::test
