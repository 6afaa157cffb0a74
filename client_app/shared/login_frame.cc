#include "client_app/shared/login_frame.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "client_app/shared/dialogs.h"
#include "client_app/shared/program_messages.h"
#include "session/login_module.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::app {

std::wstring LoginErrorText(int code) {
  static const std::map<int, const wchar_t*> kTexts = {
      {-1, L"系统错误[code: -1]"},
      {-2, L"参数错误[code: -2]"},
      {-3, L"无效的功能类[code: -3]"},
      {-4, L"无效的方法[code: -4]"},
      {-5, L"无效的对象[code: -5]"},
      {-6, L"状态异常[code: -6]"},
      {-7, L"配置文件无效[code: -7]"},
      {-8, L"用户不存在[code: -8]"},
      {-9, L"密码错误[code: -9]"},
      {-10, L"未登录[code: -10]"},
      {-11, L"网络故障[code: -11]"},
      {-12, L"操作超时[code: -12]"},
      {-13, L"拒绝操作[code: -13]"},
      {-14, L"系统正忙[code: -14]"},
      {-15, L"资源已经打开[code: -15]"},
      {-16, L"资源已经关闭[code: -16]"},
      {-17, L"资源已经存在[code: -17]"},
      {-18, L"资源不存在[code: -18]"},
      {-19, L"空间或容量限制[code: -19]"},
      {-20, L"无效的类型[code: -20]"},
      {-21, L"校验错误[code: -21]"},
      {-22, L"无效的服务器[code: -22]"},
      {-23, L"无效的域[code: -23]"},
      {-24, L"没有数据[code: -24]"},
      {-100, L"配置文件缺失配置项Base[code: -100]"},
      {-101, L"读取本地配置文件失败[code: -101]"},
      {-102, L"向本地配置文件中写入数据失败[code: -102]"},
      {-103, L"删除旧的配置文件失败[code: -103]"},
      {-104, L"替换旧的配置文件失败[code: -104]"},
      {-255, L"未知错误[code: -255]"},
      {4, L"加载配置文件失败"},
      {5, L"系统信息参数错误"},
      {6, L"域名解析失败"},
      {7, L"生成账号信息失败"},
      {8, L"初始化Node失败"},
      {9, L"其他初始化失败"},
      {10, L"发送登录请求失败"},
      {11, L"已经注销"},
      {17, L"登录错误（请求超时）"},
      {18, L"登录错误（网络错误）"},
      {19, L"登录错误（用户名错误）"},
      {20, L"登录错误（密码错误）"},
      {21, L"登录错误（拒绝访问）"},
      {22, L"登录错误（服务器正忙）"},
      {23, L"登录错误（其他登录失败）"},
      {32, L"用户名冲突被服务器踢下线"},
      {255, L"未知状态"},
  };
  auto it = kTexts.find(code);
  return Tr(it == kTexts.end() ? L"登录失败" : it->second);
}

// Starts the engine off the window thread, one start after the other: a start after a failed
// one stops the engine and waits for it, which must not hold up the window. The outcome comes
// to the window as the engine's status message.
class EngineStarter {
 public:
  explicit EngineStarter(BrookNestTunnel* tunnel) : tunnel_(tunnel) {}

  ~EngineStarter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    // A start may be sending its status to this thread's window: answer it while waiting.
    std::unique_lock<std::mutex> lock(mutex_);
    while (thread_.joinable() && !finished_) {
      lock.unlock();
      MSG none;
      ::PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
      lock.lock();
      changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return finished_; });
    }
    lock.unlock();
    if (thread_.joinable()) thread_.join();
  }

  void Start(std::wstring group, std::wstring user, std::wstring pwd, bool fresh_start) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::move(group), std::move(user), std::move(pwd), fresh_start});
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
  }

 private:
  struct Request {
    std::wstring group, user, pwd;
    bool fresh_start;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopped; a start asked for before still runs
      Request r = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      tunnel_->initP2P(r.group, r.user, r.pwd, 19000, r.fresh_start);
      lock.lock();
    }
    finished_ = true;
    changed_.notify_all();
  }

  BrookNestTunnel* tunnel_;  // not owned; outlives the login window
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request> queue_;  // guarded by mutex_
  bool stop_ = false;          // guarded by mutex_
  bool finished_ = false;      // guarded by mutex_
  std::thread thread_;
};

LoginFrame::LoginFrame(bool switch_flag, int auto_value, User* session, BrookNestTunnel* tunnel)
    : FrameWindow(L"file='login_shadow.png' corner='20,20,20,20'"),
      switch_flag_(switch_flag),
      auto_value_(auto_value),
      session_(session),
      tunnel_(tunnel),
      login_(std::make_unique<LoginModule>(session)),
      starter_(std::make_unique<EngineStarter>(tunnel)) {}

LoginFrame::~LoginFrame() = default;

CControlUI* LoginFrame::MessageLabel() {
#if ZELT_SERVER_LIB
  return m_PaintManager.FindControl(L"label.err.msg");
#else
  return m_PaintManager.FindControl(L"label.tip");
#endif
}

void LoginFrame::InitWindow() {
  tray_.Add(m_hWnd, kMsgTrayIcon, Program().login_title.c_str());
  FrameWindow::InitWindow();
}

void LoginFrame::ShowForm() {
  SetVisible(m_PaintManager.FindControl(L"panel.login.page"), true);
  SetVisible(m_PaintManager.FindControl(L"panel.logging.page"), false);
#if ZELT_SERVER_LIB
  SetVisible(m_PaintManager.FindControl(L"panel.main.page"), false);
#endif
}

void LoginFrame::ShowWaitingPage() {
  SetVisible(m_PaintManager.FindControl(L"panel.login.page"), false);
  SetVisible(m_PaintManager.FindControl(L"panel.logging.page"), true);
#if ZELT_SERVER_LIB
  SetVisible(m_PaintManager.FindControl(L"panel.main.page"), false);
#endif
}

void LoginFrame::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnWindowInit();
  } else if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender) {
    CDuiString name = msg.pSender->GetName();
    if ((name == L"edit.login.username" || name == L"edit.login.password") &&
        m_PaintManager.FindControl(L"button.login"))
      StartLogin();
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && msg.pSender) {
    CDuiString name = msg.pSender->GetName();
    auto* remember = Find<COptionUI>(m_PaintManager, L"checkbox.remember.password");
    auto* auto_login = Find<COptionUI>(m_PaintManager, L"checkbox.auto.login");
    if (name == L"checkbox.remember.password" && remember && !remember->IsSelected() && auto_login)
      auto_login->Selected(false);
    else if (name == L"checkbox.auto.login" && auto_login && auto_login->IsSelected() && remember)
      remember->Selected(true);
  }
  FrameWindow::Notify(msg);
}

void LoginFrame::OnWindowInit() {
  ProgramState& program = Program();
  program.fresh_start = true;
  login_->SetHWND(m_hWnd);
  session_->setHwnd(m_hWnd);
  auto* group = Find<CEditUI>(m_PaintManager, L"edit.login.group");
  auto* username = Find<CEditUI>(m_PaintManager, L"edit.login.username");
  auto* password = Find<CEditUI>(m_PaintManager, L"edit.login.password");
  auto* remember = Find<COptionUI>(m_PaintManager, L"checkbox.remember.password");
  auto* auto_login = Find<COptionUI>(m_PaintManager, L"checkbox.auto.login");
  if (!group || !username || !password || !remember || !auto_login ||
      !m_PaintManager.FindControl(L"btn.clear.username") ||
      !m_PaintManager.FindControl(L"btn.show.pwd") || !m_PaintManager.FindControl(L"btn.clear.pwd"))
    return;
  std::vector<LoginModule::History>* histories = login_->GetHistoriesFromDB();
  if (!histories) return;
  for (const LoginModule::History& h : *histories) {
    group->SetText(h.group.c_str());
    username->SetText(h.username.c_str());
    if (h.kind == 2) {
      remember->Selected(true);
      auto_login->Selected(true);
      password->SetText(h.pwd.c_str());
      program.remember = program.auto_login = true;
    } else if (h.kind == 1) {
      auto_login->Selected(false);
      remember->Selected(true);
      password->SetText(h.pwd.c_str());
      program.remember = true;
      program.auto_login = false;
    } else {
      remember->Selected(false);
      auto_login->Selected(false);
      program.remember = program.auto_login = false;
    }
    if (h.kind == 2 && h.logout == 0) {
      ShowWaitingPage();
      if (CControlUI* status = m_PaintManager.FindControl(L"label.login.status"))
        status->SetText((Tr(L"正在登录") + L" (" + h.username + L") ...").c_str());
      starter_->Start(h.group, h.username, h.pwd, program.fresh_start);
    }
  }
}

void LoginFrame::StartLogin() {
  auto* tabs = m_PaintManager.FindControl(L"tab.layout.login");
  auto* group = Find<CEditUI>(m_PaintManager, L"edit.login.group");
  auto* username = Find<CEditUI>(m_PaintManager, L"edit.login.username");
  auto* password = Find<CEditUI>(m_PaintManager, L"edit.login.password");
  CControlUI* tip = MessageLabel();
  auto* remember = Find<COptionUI>(m_PaintManager, L"checkbox.remember.password");
  auto* auto_login = Find<COptionUI>(m_PaintManager, L"checkbox.auto.login");
  if (!tabs || !group || !username || !password || !tip || !remember || !auto_login) return;
  std::wstring g = group->GetText(), u = username->GetText(), p = password->GetText();
  const wchar_t* problem = nullptr;
  if (g.empty())
    problem = L"请输入用户组";
  else if (u.empty())
    problem = L"请输入账号";
  else if (p.empty())
    problem = L"请输入密码";
  else if (p.size() < 6)
    problem = L"密码长度不低于6位";
  if (problem) {
    ShowText(tip, Tr(problem));
    return;
  }
  ShowWaitingPage();
  if (CControlUI* cancel = m_PaintManager.FindControl(L"button.cancel.login")) cancel->SetFocus();
  Program().remember = remember->IsSelected();
  Program().auto_login = auto_login->IsSelected();
  starter_->Start(g, u, p, Program().fresh_start);
  if (CControlUI* status = m_PaintManager.FindControl(L"label.login.status"))
    status->SetText((Tr(L"正在登录") + L" (" + u + L") ...").c_str());
}

void LoginFrame::OnEngineStatus(int code) {
  ProgramState& program = Program();
  program.fresh_start = false;
  CControlUI* tip = MessageLabel();
  if (code == 0) {
    program.engine_online = true;
    if (tip) {
      tip->SetText(L"");
      tip->SetVisible(false);
    }
    login_->SaveLoginInfo(session_->GetGroup(), session_->GetUsername(), session_->GetPwd(),
                          program.remember, program.auto_login);
    Close(IDOK);
    return;
  }
  std::wstring text = LoginErrorText(code);
  if (program.engine_online) {
    ShowText(m_PaintManager.FindControl(L"label.show.status"), Tr(L"离线：") + text, kColorOffline);
  } else {
    ShowForm();
  }
  ShowText(tip, text);
}

void LoginFrame::OnClick(TNotifyUI& msg) {
  CDuiString name = msg.pSender->GetName();
  if (name == L"button.login") {
    SetVisible(MessageLabel(), false);
    StartLogin();
  } else if (name == L"button.cancel.login") {
    Program().engine_online = false;
    if (m_PaintManager.FindControl(L"tab.layout.login")) {
      login_->CancelLogin();
      ShowForm();
      if (CControlUI* login = m_PaintManager.FindControl(L"button.login")) login->SetFocus();
      msg.pSender->SetTag(0);
    }
  } else if (name == L"button.window.close") {
    Close(IDCANCEL);
  } else if (name == L"button.window.min") {
    ShowWindow(false);
  } else if (name == L"btn.clear.group" || name == L"btn.clear.username" ||
             name == L"btn.clear.pwd") {
    const wchar_t* edit = name == L"btn.clear.group"      ? L"edit.login.group"
                          : name == L"btn.clear.username" ? L"edit.login.username"
                                                          : L"edit.login.password";
    if (CControlUI* e = m_PaintManager.FindControl(edit)) e->SetText(L"");
  } else if (name == L"btn.show.pwd" || name == L"btn.hide.pwd") {
    bool show = name == L"btn.show.pwd";
    msg.pSender->SetVisible(false);
    SetVisible(m_PaintManager.FindControl(show ? L"btn.hide.pwd" : L"btn.show.pwd"), true);
    if (auto* pwd = Find<CEditUI>(m_PaintManager, L"edit.login.password"))
      pwd->SetPasswordMode(!show);
  } else if (name == L"button.setting") {
    OpenTrayMenu(m_PaintManager, IsWindowVisible(), session_);
  }
  FrameWindow::OnClick(msg);
}

void LoginFrame::OnMenuCommand(const std::wstring& item) {
  if (HandleSharedMenuCommand(*this, item, session_, L"ID_TEXT_PRODUCTMSG")) return;
  if (item == L"menu.tray.logout") {
    login_->UpdateLoginStatus(session_->GetUsername());
    login_->CloseSoftware(m_hWnd, 1);
  } else if (item == L"menu.tray.restart") {
    login_->CloseSoftware(m_hWnd, 4);
  } else if (item == L"menu.main.quit" || item == L"menu.tray.quit") {
    login_->CloseSoftware(m_hWnd, 2);
#if ZELT_SERVER_LIB
  } else if (item == L"menu.tray.network") {
    OpenNetworkDiagnosisBox(m_hWnd, session_);
#endif
  }
}

LRESULT LoginFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  bHandled = TRUE;
  if (uMsg == WM_TUNNEL_ERRCODE) {
    OnEngineStatus(static_cast<int>(static_cast<long long>(wParam)));
  } else if (uMsg == kMsgTrayIcon) {
    OnTrayIcon(*this, lParam, session_);
  } else if (uMsg == kMsgMenuCommand) {
    std::wstring item = TakeMenuCommand(wParam, lParam);
    if (!item.empty()) OnMenuCommand(item);
  } else if (uMsg == kMsgWakeInstance) {
    // A later start of the program: show this window again (it may sit hidden in the tray).
    BringToFront(*this);
#if ZELT_SERVER_LIB
  } else if (uMsg == WM_TUNNEL_NOTIFY) {
    ShowText(m_PaintManager.FindControl(L"label.show.status"), Tr(L"ID冲突，当前账号被踢下线"),
             kColorOffline);
  } else if (uMsg == kMsgSettingRestart) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    login_->CloseSoftware(m_hWnd, 4);
#endif
  } else {
    bHandled = FALSE;
  }
  return 0;
}

LRESULT LoginFrame::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  tray_.Remove();
  bHandled = FALSE;
  return 0;
}

}  // namespace zelt::app
