#include <QUrl>

#include "client_app/shared/dialogs.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "session/user.h"

namespace zelt::app {

UINT OpenNetworkDiagnosisBox(HWND owner, User* session) {
  NetworkDiagnosisBox box(session);
  return ShowModalWindow(box, owner, Tr(L"网络诊断"), kStyleDialog);
}

NetworkDiagnosisBox::NetworkDiagnosisBox(User* session)
    : FrameWindow(L"file='bg_main_shadow.png' corner='20,20,20,20'"), session_(session) {
  const wchar_t* keys[2] = {kDiagnosisUrl1Key, kDiagnosisUrl2Key};
  const wchar_t* defaults[2] = {kDefaultDiagnosisUrl1, kDefaultDiagnosisUrl2};
  for (int i = 0; i < 2; ++i) {
    urls_[i] = GetVantorConfig(zelt::common::kSettingsSection, keys[i], defaults[i]);
    QUrl url(QString::fromStdWString(urls_[i]));
    QString host = url.host();
    if (url.port() > 0) host += QStringLiteral(":%1").arg(url.port());
    hosts_[i] = host.isEmpty() ? urls_[i] : host.toStdWString();
  }
}

void NetworkDiagnosisBox::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"button.start.check") {
    CControlUI* controls[7] = {
        m_PaintManager.FindControl(L"panel.check.network1"),
        m_PaintManager.FindControl(L"label.show.check.info1"),
        m_PaintManager.FindControl(L"label.show.check.status1"),
        m_PaintManager.FindControl(L"panel.check.network2"),
        m_PaintManager.FindControl(L"label.show.check.info2"),
        m_PaintManager.FindControl(L"label.show.check.status2"),
        msg.pSender,
    };
    for (CControlUI* c : controls)
      if (!c) return;
    for (int i = 0; i < 2; ++i) {
      controls[i * 3]->SetVisible(true);
      ShowText(controls[i * 3 + 1], Tr(L"尝试访问 ") + hosts_[i] + L" ...");
      controls[i * 3 + 2]->SetVisible(false);
    }
    msg.pSender->SetEnabled(false);
    session_->CheckCustomNetLink(m_hWnd, urls_[0], 1);
    session_->CheckCustomNetLink(m_hWnd, urls_[1], 2);
  } else if (name == L"button.close" || name == L"button.cancel") {
    Close(IDCANCEL);
  }
  FrameWindow::OnClick(msg);
}

LRESULT NetworkDiagnosisBox::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                 BOOL& bHandled) {
  if (uMsg != WM_NETLINK_RESULT || (lParam != 1 && lParam != 2)) {
    bHandled = FALSE;
    return 0;
  }
  bHandled = TRUE;
  std::wstring n = std::to_wstring(lParam);
  ShowText(m_PaintManager.FindControl((L"label.show.check.info" + n).c_str()),
           Tr(L"网址：") + hosts_[lParam - 1]);
  ShowText(m_PaintManager.FindControl((L"label.show.check.status" + n).c_str()),
           Tr(wParam == 1 ? L"访问成功" : L"访问失败"),
           wParam == 1 ? kColorPairOk : kColorPairFailed);
  if (CControlUI* button = m_PaintManager.FindControl(L"button.start.check"))
    button->SetEnabled(true);
  return 0;
}

}  // namespace zelt::app
