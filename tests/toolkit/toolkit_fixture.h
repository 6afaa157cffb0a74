// Shared by the toolkit tests: a window on the test skins that records every notification and
// custom message, keys sent to an edit, and (from tests/support/gui_test.h) the helpers that pump
// the GUI loop with a bound and click as the mouse would.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"
#include "toolkit/custom_controls.h"

namespace zelt::test {

inline std::wstring SkinDir() {
  return (std::filesystem::path(SourceDir()) / "tests/toolkit/res").wstring() + L"/";
}

struct Note {
  std::wstring type, sender;
  WPARAM wparam;
  LPARAM lparam;
};

struct CustomMessage {
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
  std::thread::id thread;
};

class RecordingWindow : public WindowImplBase {
 public:
  explicit RecordingWindow(std::wstring skin = L"TestWindow.xml") : skin_(std::move(skin)) {}
  std::vector<Note> notes;
  std::vector<std::wstring> clicks;
  std::vector<CustomMessage> custom;
  std::vector<WPARAM> closes;
  bool inited = false;
  bool final_message = false;
  std::function<LRESULT(UINT, WPARAM, LPARAM)> on_custom;

  CControlUI* Find(const wchar_t* name) { return m_PaintManager.FindControl(name); }
  bool Saw(const std::wstring& type, const std::wstring& sender) const {
    for (auto& n : notes)
      if (n.type == type && n.sender == sender) return true;
    return false;
  }
  void Open(HWND parent = nullptr) {
    Create(parent, L"toolkit test", WS_VISIBLE, 0);
    ASSERT_NE(GetHWND(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return inited; }));
  }

 protected:
  CDuiString GetSkinFile() override { return SkinDir() + skin_; }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT) inited = true;
    notes.push_back(
        {msg.sType, msg.pSender ? msg.pSender->GetName() : CDuiString(), msg.wParam, msg.lParam});
    WindowImplBase::Notify(msg);
  }
  void OnClick(TNotifyUI& msg) override {
    clicks.push_back(msg.pSender->GetName());
    if (msg.pSender->GetName() == L"button.window.close") Close(2);
    WindowImplBase::OnClick(msg);
  }
  LRESULT HandleCustomMessage(UINT m, WPARAM w, LPARAM l, BOOL& handled) override {
    if (m < WM_USER) {
      handled = FALSE;
      return 0;
    }
    custom.push_back({m, w, l, std::this_thread::get_id()});
    handled = TRUE;
    return on_custom ? on_custom(m, w, l) : 0;
  }
  LRESULT OnClose(UINT, WPARAM w, LPARAM, BOOL& handled) override {
    closes.push_back(w);
    handled = FALSE;
    return 0;
  }
  void OnFinalMessage(HWND h) override {
    final_message = true;
    WindowImplBase::OnFinalMessage(h);
  }

 private:
  std::wstring skin_;
};

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No display in CI; ctest's ENVIRONMENT does not always carry this through.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    CPaintManagerUI::SetInstance();
    CPaintManagerUI::SetResourcePath(QString::fromStdString(BinDir()).toStdWString().c_str());
    CPaintManagerUI::AddSearchPath(SkinDir().c_str());
    CPaintManagerUI::SetLang(L"zh_cn");
    CWindowWnd::ClearModalAnswers();
    CWindowWnd::SetModalHook(nullptr);
  }
  void TearDown() override { Pump(); }
};

inline void TypeKey(QWidget* w, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

inline void TypeText(CEditUI* edit, const QString& text) {
  for (QChar c : text) TypeKey(edit->GetLineEdit(), 0, QString(c));
}

}  // namespace zelt::test
