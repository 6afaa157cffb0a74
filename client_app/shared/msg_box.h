// The three message boxes of both programs: MsgBox (a message, a yes/no question or the
// restart question, by mode and value), MsgBox2 (success or error) and MsgBoxAbout. The opener
// creates one, puts the text into "Text.Msg" and shows it modally (ui_support.h does all that).
// Window thread only; a box is owned by its opener.
#pragma once

#include "client_app/shared/frame_window.h"

namespace zelt::app {

class MsgBox : public FrameWindow {
 public:
  explicit MsgBox(int mode) : mode_(mode) {}
  void SetValue(int value) { value_ = value; }
  int value() const { return value_; }

 protected:
  CDuiString GetSkinFile() override { return L"MsgBox.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;

  int mode_ = 0;
  int value_ = 0;
  std::wstring text_;  // kept empty
};

class MsgBox2 : public FrameWindow {
 public:
  void SetValue(int value) { value_ = value; }

 protected:
  CDuiString GetSkinFile() override { return L"MsgBox2.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;

  int value_ = 0;
};

class MsgBoxAbout : public FrameWindow {
 public:
  MsgBoxAbout() : FrameWindow(L"file='bg_main_shadow.png' corner='20,20,20,20'") {}

 protected:
  CDuiString GetSkinFile() override { return L"MsgBox3.xml"; }
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;

  int mode_ = 0;
};

}  // namespace zelt::app
