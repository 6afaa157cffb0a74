#include "client_app/shared/main_frame_base.h"

#include <cstdio>
#include <ctime>

#include "client_app/shared/dialogs.h"
#include "client_app/shared/program_messages.h"
#include "common/log.h"
#include "common/text.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::app {

namespace {

constexpr UINT kNetCheckTimerId = 1000;
constexpr UINT kNetCheckIntervalMs = 60000;

}  // namespace

void ShowMainFrame(MainFrameBase* frame) {
  if (!frame->Create(nullptr, Program().main_title.c_str(), kStyleMain & ~WS_VISIBLE, kExStyleMain,
                     0, 0, 800, 600)) {
    delete frame;
    PostQuitMessage(0);
    return;
  }
  frame->SetIcon(107);
  frame->CenterWindow();
  frame->ShowWindow(true, true);
}

void SplitEngineStatus(const std::wstring& status, int* code, std::wstring* text) {
  size_t bar = status.find(L'|');
  *code = bar == std::wstring::npos
              ? -1
              : static_cast<int>(std::wcstol(status.substr(0, bar).c_str(), nullptr, 10));
  *text = bar == std::wstring::npos ? status : status.substr(bar + 1);
}

MainFrameBase::MainFrameBase(User* session, BrookNestTunnel* tunnel)
    : FrameWindow(L"file='bg_main_shadow.png' corner='30,30,30,30'"),
      session_(session),
      tunnel_(tunnel) {}

MainFrameBase::~MainFrameBase() { PostQuitMessage(0); }

void MainFrameBase::OnFinalMessage(HWND hWnd) {
  FrameWindow::OnFinalMessage(hWnd);
  delete this;
}

void MainFrameBase::InitWindow() {
  CreateSoftwareLog(std::to_string(static_cast<long long>(std::time(nullptr))) +
                    ": === MainFrame InitWindow === \n");
  tray_.Add(m_hWnd, kMsgTrayIcon, Program().login_title.c_str());
  FrameWindow::InitWindow();
}

void MainFrameBase::StartNetCheck() {
  CControlUI* tabs = m_PaintManager.FindControl(L"Tabs");
  if (!tabs || !m_PaintManager.SetTimer(tabs, kNetCheckTimerId, kNetCheckIntervalMs))
    std::fputs("settimer failed!\n", stderr);
}

void MainFrameBase::OnTimer(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"Tabs" && msg.wParam == kNetCheckTimerId)
    session_->CheckNetLink();
}

void MainFrameBase::SelectPage(int index) {
  if (auto* tabs = Find<CTabLayoutUI>(m_PaintManager, L"Tabs")) tabs->SelectItem(index);
}

void MainFrameBase::FocusHideButton() {
  if (CControlUI* hide = m_PaintManager.FindControl(L"button.hide")) hide->SetFocus();
}

void MainFrameBase::ShowStatus(const std::wstring& text, DWORD color) {
  ShowText(m_PaintManager.FindControl(L"label.show.status"), text, color);
}

void MainFrameBase::CloseSoftware(int how) {
  if (how == 1) session_->UpdateLoginStatus(session_->GetUsername());
  BeforeSoftwareClose();
  session_->CloseSoftware(m_hWnd, how);
}

bool MainFrameBase::HandleCommonMenuCommand(const std::wstring& item) {
  if (HandleSharedMenuCommand(*this, item, session_, L"ID_TEXT_MAIN_PRODUCTMSG")) return true;
  if (item == L"menu.tray.network")
    OpenNetworkDiagnosisBox(m_hWnd, session_);
  else if (item == L"menu.tray.logout")
    CloseSoftware(1);
  else if (item == L"menu.tray.restart")
    CloseSoftware(4);
  else if (item == L"menu.main.quit" || item == L"menu.tray.quit")
    CloseSoftware(2);
  else
    return false;
  return true;
}

void MainFrameBase::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == L"btn.main.menu")
    OpenTrayMenu(m_PaintManager, IsWindowVisible(), session_);
  else if (name == L"button.window.close")
    SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  else if (name == L"button.window.min")
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  FrameWindow::OnClick(msg);
}

LRESULT MainFrameBase::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           BOOL& bHandled) {
  bHandled = TRUE;
  switch (uMsg) {
    case kMsgWakeInstance:
      BringToFront(*this);
      break;
    case kMsgTrayIcon:
      OnTrayIcon(*this, lParam, session_);
      break;
    case kMsgMenuCommand: {
      std::wstring item = TakeMenuCommand(wParam, lParam);
      if (!item.empty()) OnMenuCommand(item, lParam);
      break;
    }
    case WM_NETLINK_RESULT:
      if (wParam == 1)
        ShowEngineStatus();
      else
        ShowStatus(Tr(L"离线：请检查本机是否正常联网！"), kColorOffline);
      break;
    case WM_TUNNEL_NOTIFY:
      ShowStatus(Tr(L"ID冲突，当前账号被踢下线"), kColorOffline);
      break;
    default:
      bHandled = FALSE;
      break;
  }
  return 0;
}

LRESULT MainFrameBase::OnClose(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (wParam == CLOSE_BY_SOFTWARE) {
    if (CControlUI* tabs = m_PaintManager.FindControl(L"Tabs"))
      m_PaintManager.KillTimer(tabs, kNetCheckTimerId);
    tray_.Remove();
    if (lParam == 1)
      StartProgramAgain({"-switch"});
    else if (lParam == 4)
      StartProgramAgain({"-auto", "1"});
    bHandled = FALSE;
    return 0;
  }
  bHandled = TRUE;
  if (wParam == 129)
    CloseSoftware(2);
  else
    ShowWindow(false);
  return 0;
}

LRESULT MainFrameBase::OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  if (!m_host || wParam == SIZE_MINIMIZED) return 0;
  auto* root = dynamic_cast<CContainerUI*>(m_PaintManager.GetRoot());
  SIZE corner = m_PaintManager.GetRoundCorner();
  int inset = IsMaximized() ? 0 : 9;
  if (root) root->SetInset({inset, inset, inset, inset});
  RECT rc = GetWindowRect();
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  SetWindowRoundRegion({inset, inset, w - inset, h - inset}, corner.cx, corner.cy);
  return 0;
}

}  // namespace zelt::app
