#include "client_app/shared/msg_box.h"

#include "client_app/shared/program_messages.h"
#include "common/text.h"

namespace zelt::app {

namespace {

// Whether a restart button of a box with this value asks the parent to restart.
bool RestartAsked(int value, bool box2) {
#if ZELT_SERVER_LIB
  (void)box2;
  return value == 1;
#else
  return box2 ? value == 1 : (value == 1 || value == 2);
#endif
}

// The click behaviour MsgBox and MsgBox2 share.
void BoxClick(FrameWindow& box, TNotifyUI& msg, int value, bool box2) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"button.msgbox.ok") {
    box.Close(IDOK);
  } else if (name == L"button.msgbox.yes" || name == L"button.msgbox.restart.now") {
    if (RestartAsked(value, box2) && box.GetOwnerHWND())
      ::SendMessageW(box.GetOwnerHWND(), kMsgRestartNow, 0, 0);
    box.Close(IDOK);
  } else if (name == L"button.msgbox.no" || name == L"button.msgbox.restart.later") {
    box.Close(IDCANCEL);
  }
}

}  // namespace

void MsgBox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    auto* tab = Find<CTabLayoutUI>(m_PaintManager, L"tab.msgbox.type");
#if ZELT_SERVER_LIB
    if (mode_ == kBoxModeRestart && tab) {
      if (value_ == 0) tab->SelectItem(1);
      if (value_ == 1) tab->SelectItem(2);
    }
    CControlUI* yes_no = m_PaintManager.FindControl(L"panel.yse.no.button");
    CControlUI* restart = m_PaintManager.FindControl(L"panel.restart.no.button");
    if (yes_no && restart && (value_ == 0 || value_ == 1)) {
      yes_no->SetVisible(value_ == 0);
      restart->SetVisible(value_ == 1);
    }
#else
    if (mode_ == kBoxModeRestart && tab) tab->SelectItem(value_ == 0 ? 1 : 2);
    CControlUI* yes_no = m_PaintManager.FindControl(L"panel.yse.no.button");
    CControlUI* restart = m_PaintManager.FindControl(L"panel.restart.no.button");
    CControlUI* order = m_PaintManager.FindControl(L"panel.show.order.button");
    if (yes_no && restart && order && value_ >= 0 && value_ <= 2) {
      yes_no->SetVisible(value_ == 0);
      restart->SetVisible(value_ != 0);
      order->SetVisible(false);
    }
#endif
  }
  FrameWindow::Notify(msg);
}

void MsgBox::OnClick(TNotifyUI& msg) {
  BoxClick(*this, msg, value_, false);
  FrameWindow::OnClick(msg);
}

void MsgBox2::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    CControlUI* icon = m_PaintManager.FindControl(L"button.show.tip.icon");
    auto* tip = Find<CLabelUI>(m_PaintManager, L"label.show.tip");
    if (value_ == 1 || value_ == 0) {
      if (icon) icon->SetBkImage(value_ == 1 ? L"png\\succ.png" : L"png\\err.png");
      if (tip) {
        tip->SetText(Tr(value_ == 1 ? L"操作成功！" : L"错误！").c_str());
        tip->SetTextColor(value_ == 1 ? kColorPairOk : kColorPairFailed);
      }
    }
  }
  FrameWindow::Notify(msg);
}

void MsgBox2::OnClick(TNotifyUI& msg) {
  BoxClick(*this, msg, value_, true);
  FrameWindow::OnClick(msg);
}

void MsgBoxAbout::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    if (CControlUI* version = m_PaintManager.FindControl(L"label.about.version"))
      version->SetText((Tr(L"版本") + L" " + s2ws(ZELT_VERSION)).c_str());
  }
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT && mode_ == 1) {
    if (auto* tab = Find<CTabLayoutUI>(m_PaintManager, L"tab.msgbox.type")) tab->SelectItem(1);
  }
  FrameWindow::Notify(msg);
}

void MsgBoxAbout::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"button.msgbox.ok" || name == L"button.msgbox.yes")
    Close(IDOK);
  else if (name == L"button.msgbox.no")
    Close(IDCANCEL);
  FrameWindow::OnClick(msg);
}

}  // namespace zelt::app
