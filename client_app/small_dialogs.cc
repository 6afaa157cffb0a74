// The verification window (sync password, then the upload of the tunnels to the cloud), the
// application window (a server for an application without one cached) and the scene window
// (starts one of the four scene tunnels). Each is modal, owned by the main window.

#include "client_app/client_dialogs.h"
#include "client_app/main_frame.h"
#include "client_app/shared/frame_window.h"
#include "client_app/shared/program_messages.h"
#include "common/text.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::app {

namespace {

constexpr const wchar_t* kDialogShadow = L"file='bg_main_shadow.png' corner='20,20,20,20'";
constexpr size_t kMaxServerIdLength = 16;

void EnableButtons(CPaintManagerUI& pm, bool enabled) {
  for (const wchar_t* name : {L"button.ok", L"button.cancel"})
    if (CControlUI* b = pm.FindControl(name)) b->SetEnabled(enabled);
}

// The last scene the scene window started (program-wide).
struct LastScene {
  std::string peer_name, local_side, peer_side;
};
LastScene& Last() {
  static LastScene last;
  return last;
}

// ---------------------------------------------------------------------------------------------

class VerifySyncBox : public FrameWindow {
 public:
  explicit VerifySyncBox(User* session) : FrameWindow(kDialogShadow), session_(session) {}

 protected:
  CDuiString GetSkinFile() override { return L"VerifySyncBox.xml"; }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
      if (auto* tabs = Find<CTabLayoutUI>(m_PaintManager, L"Tabs")) tabs->SelectItem(0);
    }
    FrameWindow::Notify(msg);
  }

  void Upload() {
    if (auto* tabs = Find<CTabLayoutUI>(m_PaintManager, L"Tabs")) tabs->SelectItem(1);
    ShowText(m_PaintManager.FindControl(L"label.show.tip"), Tr(L"正在同步"));
    session_->UploadTunnelInfoToCloud(m_hWnd, session_->GetGroup(), session_->GetUsername());
  }

  void OnClick(TNotifyUI& msg) override {
    std::wstring name = msg.pSender->GetName();
    if (name == L"button.ok") {
      EnableButtons(m_PaintManager, false);
      CControlUI* error = m_PaintManager.FindControl(L"label.err.msg");
      auto* edit = Find<CEditUI>(m_PaintManager, L"edit.sync.pwd");
      std::wstring pwd = edit ? std::wstring(edit->GetText()) : std::wstring();
      pwd = trim(pwd, ' ');
      bool ok = false;
      if (pwd.empty()) {
        ShowText(error, Tr(L"请输入密码!"));
      } else if (!session_->CheckSyncPwd(ws2s(pwd))) {
        ShowText(error, Tr(L"密码错误!"));
      } else if (error) {
        error->SetVisible(false);
        error->SetText(L"");
        ok = true;
      }
      EnableButtons(m_PaintManager, true);
      if (ok) Upload();
    } else if (name == L"button.retry") {
      SetVisible(m_PaintManager.FindControl(L"panel.loading"), true);
      SetVisible(m_PaintManager.FindControl(L"panel.button"), false);
      if (CControlUI* result = m_PaintManager.FindControl(L"label.err.msg2")) {
        result->SetVisible(false);
        result->SetText(L"");
      }
      Upload();
    } else if (name == L"button.cancel" || name == L"button.close") {
      Close(IDCANCEL);
    }
    FrameWindow::OnClick(msg);
  }

  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) override {
    if (uMsg != WM_CLOUD_TUNNELS_UPLOADED) {
      bHandled = FALSE;
      return 0;
    }
    bHandled = TRUE;
    CControlUI* loading = m_PaintManager.FindControl(L"panel.loading");
    CControlUI* buttons = m_PaintManager.FindControl(L"panel.button");
    CControlUI* result = m_PaintManager.FindControl(L"label.err.msg2");
    if (!loading || !buttons || !result) return 0;
    loading->SetVisible(false);
    int code = static_cast<int>(static_cast<long long>(wParam));
    if (code == 0) {
      buttons->SetVisible(false);
      ShowText(result, Tr(L"同步成功!"), kColorOnline);
      if (GetOwnerHWND()) ::SendMessageW(GetOwnerHWND(), WM_CLOUD_TUNNELS_FETCHED, 0, 0);
    } else {
      buttons->SetVisible(true);
      ShowText(result, Tr(L"同步失败! [code:") + std::to_wstring(code) + L"]", kColorOffline);
    }
    return 0;
  }

 private:
  User* session_;  // not owned
};

// ---------------------------------------------------------------------------------------------

class OpenRemoteBox : public FrameWindow {
 public:
  OpenRemoteBox(User* session, std::wstring name, std::int64_t id)
      : session_(session), name_(std::move(name)), id_(id) {}

 protected:
  CDuiString GetSkinFile() override { return L"OpenRDPBox.xml"; }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
      if (CControlUI* tip = m_PaintManager.FindControl(L"label.show.tip"))
        tip->SetText(name_.c_str());
    } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && msg.pSender &&
               std::wstring(msg.pSender->GetName()).find(L"edit.server.port") !=
                   std::wstring::npos) {
      KeepDigits(dynamic_cast<CEditUI*>(msg.pSender));
    }
    FrameWindow::Notify(msg);
  }

  void OnClick(TNotifyUI& msg) override {
    std::wstring name = msg.pSender->GetName();
    if (name == L"button.ok") {
      Start();
    } else if (name == L"button.cancel" || name == L"button.close") {
      Close(IDCANCEL);
    }
    FrameWindow::OnClick(msg);
  }

  void Start() {
    CControlUI* error = m_PaintManager.FindControl(L"label.err.msg");
    CControlUI* loading = m_PaintManager.FindControl(L"panel.loading");
    EnableButtons(m_PaintManager, false);
    SetVisible(error, false);
    SetVisible(loading, true);
    auto fail = [&](const wchar_t* text) {
      ShowText(error, Tr(text));
      SetVisible(loading, false);
      EnableButtons(m_PaintManager, true);
    };
    CControlUI* id_edit = m_PaintManager.FindControl(L"edit.server.id");
    CControlUI* port_edit = m_PaintManager.FindControl(L"edit.server.port");
    std::wstring server_id = id_edit ? std::wstring(id_edit->GetText()) : std::wstring();
    std::wstring port_text = port_edit ? std::wstring(port_edit->GetText()) : std::wstring();
    server_id = trim(server_id, ' ');
    port_text = trim(port_text, ' ');
    if (server_id.empty()) return fail(L"请输入服务端ID");
    if (server_id.size() > kMaxServerIdLength) return fail(L"服务端ID最长不超过16位");
    if (port_text.empty()) return fail(L"请输入服务端远程端口");
    bool digits = port_text.find_first_not_of(L"0123456789") == std::wstring::npos;
    long port = digits && port_text.size() <= 6 ? std::wcstol(port_text.c_str(), nullptr, 10) : 0;
    if (port <= 0 || port >= 65535) return fail(L"请输入有效的服务端远程端口");
    std::wstring port_value = std::to_wstring(port);
    session_->setNowRemotePort(port_value);
    session_->setNowPeerID(server_id);
    session_->setNowOpenAppName(name_);
    session_->AddTunnel(m_hWnd, id_, name_, server_id, port_value);
  }

  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    if (uMsg != WM_ADD_TUNNEL_RESULT) {
      bHandled = FALSE;
      return 0;
    }
    bHandled = TRUE;
    int code = static_cast<int>(static_cast<long long>(wParam));
    if (code == 0) {
      session_->UpdateAppCache(
          id_, name_, session_->GetGroup(), session_->getNowPeerID(),
          static_cast<int>(std::wcstol(session_->getNowRemotePort().c_str(), nullptr, 10)));
      if (GetOwnerHWND()) ::SendMessageW(GetOwnerHWND(), WM_ADD_TUNNEL_RESULT, 0, lParam);
      Close(IDOK);
      return 0;
    }
    SetVisible(m_PaintManager.FindControl(L"panel.loading"), false);
    ShowText(m_PaintManager.FindControl(L"label.err.msg"),
             Tr(L"创建隧道失败[code:") + std::to_wstring(code) + L"]");
    EnableButtons(m_PaintManager, true);
    return 0;
  }

 private:
  User* session_;  // not owned
  std::wstring name_;
  std::int64_t id_;
};

// ---------------------------------------------------------------------------------------------

class OpenSceneBox : public FrameWindow {
 public:
  OpenSceneBox(User* session, BrookNestTunnel* tunnel, int kind)
      : FrameWindow(kDialogShadow), session_(session), tunnel_(tunnel), kind_(kind) {}

 protected:
  CDuiString GetSkinFile() override { return L"OpenSceneBox.xml"; }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
      static const wchar_t* kTips[] = {L"微软远程桌面", L"远程SSH服务", L"远程SQL Server数据库",
                                       L"远程MySQL数据库"};
      if (CControlUI* tip = m_PaintManager.FindControl(L"label.show.tip"))
        if (kind_ >= 1 && kind_ <= 4) tip->SetText(Tr(kTips[kind_ - 1]).c_str());
    }
    FrameWindow::Notify(msg);
  }

  void OnClick(TNotifyUI& msg) override {
    std::wstring name = msg.pSender->GetName();
    if (name == L"button.ok") {
      Start();
    } else if (name == L"button.cancel" || name == L"button.close") {
      // A connection whose probe has not answered yet goes with the window.
      if (pending_) {
        tunnel_->ConnectDel(Last().peer_name, 0, 0, Last().peer_side, Last().local_side);
        const SceneKind* kind = SceneByKind(kind_);
        if (kind)
          session_->UpdateDefaultTunnelStatus(session_->GetGroup(), session_->GetUsername(),
                                              kind->server_port, kind->client_port, 0);
        pending_ = false;
      }
      Close(IDCANCEL);
    }
    FrameWindow::OnClick(msg);
  }

  void Fail(const std::wstring& text) {
    ShowText(m_PaintManager.FindControl(L"label.err.msg"), text);
    SetVisible(m_PaintManager.FindControl(L"panel.loading"), false);
    EnableButtons(m_PaintManager, true);
  }

  void Start() {
    const SceneKind* kind = SceneByKind(kind_);
    if (!kind) return;
    EnableButtons(m_PaintManager, false);
    SetVisible(m_PaintManager.FindControl(L"label.err.msg"), false);
    SetVisible(m_PaintManager.FindControl(L"panel.loading"), true);
    CControlUI* edit = m_PaintManager.FindControl(L"edit.tunnel.serverid");
    server_id_ = edit ? std::wstring(edit->GetText()) : std::wstring();
    server_id_ = trim(server_id_, ' ');
    if (server_id_.empty()) return Fail(Tr(L"请输入服务端ID"));
    if (server_id_.size() > kMaxServerIdLength) return Fail(Tr(L"服务端ID最长不超过16位"));
    std::wstring group = session_->GetGroup(), user = session_->GetUsername();
    LastScene& last = Last();
    last.peer_side = "127.0.0.1:" + std::to_string(kind->server_port);
    last.local_side = "127.0.0.1:" + std::to_string(kind->client_port);
    last.peer_name = ws2s(L"_DEV_" + server_id_ + L"@" + group);
    int code = tunnel_->ConnectAdd(last.peer_name, 0, 0, last.peer_side, last.local_side);
    if (code != 0) return Fail(Tr(L"开启失败，") + Tr(GetTunnelErrMsg(code)));
    pending_ = true;
    session_->GetTunnelConnType2(m_hWnd, s2ws(last.peer_name), s2ws(last.local_side),
                                 s2ws(last.peer_side), kind_);
    session_->UpdateDefaultTunnelStatus(group, user, kind->server_port, kind->client_port, 1);
    session_->UpdateDefaultTunnelServerId(group, user, server_id_, kind->server_port,
                                          kind->client_port);
  }

  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    if (uMsg != WM_CONNTYPE2_RESULT) {
      bHandled = FALSE;
      return 0;
    }
    bHandled = TRUE;
    const SceneKind* kind = SceneByKind(kind_);
    if (!kind || !pending_) return 0;
    pending_ = false;
    std::wstring text = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
    std::vector<std::wstring> f = wsplit(text, L"|");
    LastScene& last = Last();
    if (wParam == 1) {
      std::string payload = std::to_string(kind_) + "|" + last.local_side + "|" + ws2s(server_id_);
      if (GetOwnerHWND())
        ::SendMessageW(GetOwnerHWND(), kMsgSceneConnected, 1,
                       reinterpret_cast<LPARAM>(payload.c_str()));
      Close(IDOK);
      return 0;
    }
    // No route: take the connection away again, so the next try can listen on the same port.
    tunnel_->ConnectDel(last.peer_name, 0, 0, last.peer_side, last.local_side);
    session_->UpdateDefaultTunnelStatus(session_->GetGroup(), session_->GetUsername(),
                                        kind->server_port, kind->client_port, 0);
    int type = f.size() > 1 ? static_cast<int>(std::wcstol(f[1].c_str(), nullptr, 10)) : 0;
    Fail(Tr(type == 65535 ? L"服务端已离线" : L"开启失败"));
    return 0;
  }

 private:
  User* session_;            // not owned
  BrookNestTunnel* tunnel_;  // not owned
  int kind_;
  std::wstring server_id_;
  bool pending_ = false;  // a connection was added and its probe has not answered
};

}  // namespace

UINT OpenVerifySyncBox(HWND owner, User* session) {
  VerifySyncBox box(session);
  return ShowModalWindow(box, owner, Tr(L"身份校验"), kStyleDialog);
}

UINT OpenRemoteAppBox(HWND owner, User* session, const std::wstring& app_name,
                      std::int64_t app_id) {
  OpenRemoteBox box(session, app_name, app_id);
  return ShowModalWindow(box, owner, Tr(L"开启应用"), kStyleDialog);
}

UINT ShowOpenSceneBox(HWND owner, User* session, BrookNestTunnel* tunnel, int kind) {
  OpenSceneBox box(session, tunnel, kind);
  return ShowModalWindow(box, owner, Tr(L"开启应用场景"), kStyleDialog);
}

}  // namespace zelt::app
