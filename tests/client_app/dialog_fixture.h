// Driving the client's modal dialogs in tests: a dialog opens through the function the main
// window uses, and the test runs inside its modal loop (the toolkit's modal hook) with an owner
// window on its own thread that records what the dialog sends. Message boxes a dialog opens
// meanwhile are recorded and answered.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client_app/client_dialogs.h"
#include "client_app/shared/dialogs.h"
#include "tests/client_app/client_fixture.h"
#include "tests/support/recording_window.h"

namespace zelt::test {

class DialogTest : public ClientAppTest {
 protected:
  DialogTest()
      : owner_({zelt::app::kMsgTunnelEdited, WM_ADD_TUNNEL_RESULT},
               [this](const RecordingWindow::Record& r) -> LRESULT {
                 if (r.message == zelt::app::kMsgSceneConnected && r.lparam) {
                   std::lock_guard<std::mutex> lock(narrow_mutex_);
                   narrow_texts_.push_back(reinterpret_cast<const char*>(r.lparam));
                 }
                 return 0;
               }) {}

  // A session logged in as far as the dialogs care: group, user and the database.
  void MakeSession() {
    session_ = std::make_unique<User>();
    session_->SetGroup(L"g");
    session_->SetUsername(L"a");
    session_->InitDB();
    session_->UpdateDB();
    tunnel_ = std::make_unique<BrookNestTunnel>(session_.get());
  }

  // Runs `drive` inside the modal loop of the dialog that `open` shows; closes it afterwards if
  // `drive` did not. The code it closed with.
  UINT RunDialog(const std::function<UINT()>& open,
                 const std::function<void(CWindowWnd&, CPaintManagerUI&)>& drive) {
    CWindowWnd::SetModalHook([this, drive](CWindowWnd& w) {
      CWindowWnd::SetModalHook([this](CWindowWnd& box) {
        CPaintManagerUI& box_pm = dynamic_cast<WindowImplBase&>(box).GetPaintManager();
        boxes_.push_back(TextOf(box_pm, L"Text.Msg"));
        if (on_box_) on_box_(box, box_pm);
        if (box.GetHWND()) box.Close(box_answer_);
      });
      CPaintManagerUI& pm = dynamic_cast<WindowImplBase&>(w).GetPaintManager();
      Pump();
      drive(w, pm);
      if (w.GetHWND()) w.Close(IDCANCEL);
    });
    UINT code = open();
    CWindowWnd::SetModalHook(nullptr);
    return code;
  }

  std::vector<std::string> NarrowTexts() {
    std::lock_guard<std::mutex> lock(narrow_mutex_);
    return narrow_texts_;
  }

  RecordingWindow owner_;
  std::mutex narrow_mutex_;
  std::vector<std::string> narrow_texts_;  // guarded by narrow_mutex_
  std::vector<std::wstring> boxes_;        // texts of the message boxes that opened
  UINT box_answer_ = IDCANCEL;             // how they close, unless on_box_ closes them
  std::function<void(CWindowWnd&, CPaintManagerUI&)> on_box_;
};

}  // namespace zelt::test
