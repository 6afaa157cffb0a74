// The tunnel add and edit windows: one form with a main port pair and up to 15 sub-pairs,
// validated field by field, written through the tunnel records; the main window hears of the
// change by message 2036 (added) or 2041 (edited, with the pairs that came and went).

#include <algorithm>
#include <set>

#include "client_app/client_dialogs.h"
#include "client_app/cloud_tunnel_layout.h"
#include "client_app/shared/program_messages.h"
#include "client_app/tunnel_form.h"
#include "common/identity.h"
#include "common/text.h"
#include "session/user.h"

namespace zelt::app {

namespace {

constexpr DWORD kFrameValid = 0xFFDCDCDC;
constexpr DWORD kFrameInvalid = 0xFFFF1616;
constexpr DWORD kDisabledBk = 0xFFECECEC;
constexpr DWORD kEnabledBk = 0xFFFFFFFF;
constexpr int kMaxSubPairs = 15;

std::wstring JsonArray(const std::vector<std::wstring>& ports) {
  std::wstring out = L"[";
  for (size_t i = 0; i < ports.size(); ++i) out += (i ? L"," : L"") + ports[i];
  return out + L"]";
}

// A port list of the edit text: each port followed by a comma, closed by "0]".
std::wstring EditTextList(const std::vector<int>& ports) {
  std::wstring out = L"[";
  for (int p : ports) out += std::to_wstring(p) + L",";
  return out + L"0]";
}

}  // namespace

bool IsValidPortText(const std::wstring& text) {
  if (text.empty() || text.size() > 5 || text[0] == L'0') return false;
  if (!std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
    return false;
  long value = std::wcstol(text.c_str(), nullptr, 10);
  return value >= 1 && value <= 65535;
}

std::wstring TunnelEditText(int switch_state, std::int64_t id, const std::wstring& old_client,
                            const std::wstring& old_server, const std::vector<std::wstring>& client,
                            const std::vector<std::wstring>& server, int tunnel_type) {
  std::wstring head = std::to_wstring(switch_state) + L"|" + std::to_wstring(id) + L"|";
  bool ok_client = false, ok_server = false;
  std::vector<int> old_c = ParsePorts(old_client, &ok_client);
  std::vector<int> old_s = ParsePorts(old_server, &ok_server);
  if (!ok_client || !ok_server || tunnel_type == 1) return head + L"[0]|[0]|[0]|[0]";
  std::vector<std::pair<int, int>> old_pairs, new_pairs;
  for (size_t j = 0; j < old_s.size(); ++j)
    old_pairs.emplace_back(old_s[j], j < old_c.size() ? old_c[j] : 0);
  for (size_t i = 0; i < server.size(); ++i) {
    int s = static_cast<int>(std::wcstol(server[i].c_str(), nullptr, 10));
    int c = i < client.size() ? static_cast<int>(std::wcstol(client[i].c_str(), nullptr, 10)) : 0;
    new_pairs.emplace_back(s, c);
  }
  std::vector<int> added_s, added_c, removed_s, removed_c;
  for (const auto& p : new_pairs) {
    if (std::find(old_pairs.begin(), old_pairs.end(), p) == old_pairs.end()) {
      added_s.push_back(p.first);
      added_c.push_back(p.second);
    }
  }
  for (const auto& p : old_pairs) {
    if (std::find(new_pairs.begin(), new_pairs.end(), p) == new_pairs.end()) {
      removed_s.push_back(p.first);
      removed_c.push_back(p.second);
    }
  }
  return head + EditTextList(added_s) + L"|" + EditTextList(added_c) + L"|" +
         EditTextList(removed_s) + L"|" + EditTextList(removed_c);
}

TunnelFormBox::TunnelFormBox(User* session, BrookNestTunnel* tunnel)
    : FrameWindow(L"file='bg_main_shadow.png' corner='20,20,20,20'"),
      session_(session),
      tunnel_(tunnel) {}

CEditUI* TunnelFormBox::Edit(const std::wstring& name) {
  return Find<CEditUI>(m_PaintManager, name);
}

void TunnelFormBox::SetFrame(const std::wstring& name, bool valid) {
  if (CControlUI* frame = Find(m_PaintManager, name))
    frame->SetBorderColor(valid ? kFrameValid : kFrameInvalid);
}

void TunnelFormBox::SetServerEditState(CEditUI* edit) {
  if (!edit) return;
  bool enabled = type_ != 1;
  edit->SetEnabled(enabled);
  edit->SetBkColor(enabled ? kEnabledBk : kDisabledBk);
  edit->SetNativeEditBkColor(enabled ? kEnabledBk : kDisabledBk);
}

void TunnelFormBox::ApplyType() {
  SetServerEditState(Edit(L"edit.tunnel.server.addr"));
  SetServerEditState(Edit(L"edit.tunnel.server.port"));
  for (int k = 1; k <= highest_; ++k)
    SetServerEditState(Edit(L"edit.tunnel.server.port." + std::to_wstring(k)));
}

void TunnelFormBox::ShowSubPairArea(bool shown) {
  if (CControlUI* area = m_PaintManager.FindControl(L"panle.show.son.tunnel"))
    area->SetFixedHeight(shown ? 162 : 62);
  for (const wchar_t* name : {L"panel.add.son.tunnel", L"panel.show.title",
                              L"button.clear.son.tunnel", L"label.show.son.count"})
    SetVisible(m_PaintManager.FindControl(name), shown);
  ResizeClient(530, shown ? 520 : 420);
}

void TunnelFormBox::UpdateCount() {
  if (CControlUI* count = m_PaintManager.FindControl(L"label.show.son.count"))
    count->SetText(rows_ > 0 ? (L"(" + std::to_wstring(rows_) + Tr(L"个") + L")").c_str() : L"");
}

void TunnelFormBox::ClearSubPairs() {
  rows_ = 0;
  highest_ = 0;
  if (auto* box = Find<CContainerUI>(m_PaintManager, L"panel.add.son.tunnel")) box->RemoveAll();
  ShowSubPairArea(false);
  UpdateCount();
}

bool TunnelFormBox::AddSubPair(const std::wstring& server, const std::wstring& client) {
  auto* box = Find<CContainerUI>(m_PaintManager, L"panel.add.son.tunnel");
  if (!box) return false;
  ShowSubPairArea(true);
  if (rows_ + 1 > kMaxSubPairs) return false;
  ++rows_;
  int k = ++highest_;
  std::wstring n = std::to_wstring(k);
  UpdateCount();

  auto* row = new CHorizontalLayoutUI();
  row->SetName((L"panel.son.tunnel." + n).c_str());
  row->SetFixedHeight(30);
  row->SetTag(static_cast<UINT_PTR>(k - 1));
  auto port_box = [&](const std::wstring& side, const std::wstring& text) {
    auto* frame = new CHorizontalLayoutUI();
    frame->SetName((L"panel.edit." + side + L".port." + n).c_str());
    frame->SetFixedWidth(180);
    frame->SetFixedHeight(30);
    frame->SetBorderSize(1);
    frame->SetBorderColor(kFrameValid);
    frame->SetInset({1, 1, 1, 1});
    auto* edit = new CEditUI();
    edit->SetName((L"edit.tunnel." + side + L".port." + n).c_str());
    edit->SetMaxChar(5);
    edit->SetFont(2);
    edit->SetTextColor(0xFFA8A8A8);
    edit->SetBkColor(kEnabledBk);
    edit->SetNativeEditBkColor(kEnabledBk);
    edit->SetTextPadding({5, 1, 5, 0});
    edit->SetText(text.c_str());
    frame->Add(edit);
    return frame;
  };
  row->Add(port_box(L"server", server));
  auto* gap = new CControlUI();
  gap->SetFixedWidth(30);
  row->Add(gap);
  row->Add(port_box(L"client", client));
  auto* gap2 = new CControlUI();
  gap2->SetFixedWidth(5);
  row->Add(gap2);
  auto* del = new CButtonUI();
  del->SetName((L"button.del." + n).c_str());
  del->SetFixedWidth(30);
  del->SetFixedHeight(30);
  del->SetNormalImage(L"file='png\\del_normal.png'");
  del->SetToolTip(Tr(L"删除").c_str());
  del->SetCursor(L"hand");
  del->SetTag(static_cast<UINT_PTR>(k - 1));
  row->Add(del);
  auto* separator = new CControlUI();
  separator->SetName((L"sp.son.tunnel." + n).c_str());
  separator->SetFixedHeight(5);
  separator->SetTag(static_cast<UINT_PTR>(k - 1));
  box->AddAt(separator, 0);
  box->AddAt(row, 0);
  if (type_ == 1) SetServerEditState(Edit(L"edit.tunnel.server.port." + n));
  return true;
}

void TunnelFormBox::DeleteSubPair(int k) {
  --rows_;
  if (rows_ <= 0) {
    ClearSubPairs();
    return;
  }
  UpdateCount();
  auto* box = Find<CContainerUI>(m_PaintManager, L"panel.add.son.tunnel");
  std::wstring n = std::to_wstring(k);
  if (!box) return;
  if (CControlUI* row = Find(m_PaintManager, L"panel.son.tunnel." + n)) box->Remove(row);
  if (CControlUI* sp = Find(m_PaintManager, L"sp.son.tunnel." + n)) box->Remove(sp);
}

void TunnelFormBox::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnOpen();
  } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && msg.pSender) {
    std::wstring name = msg.pSender->GetName();
    bool port = name.find(L"edit.tunnel.server.port") != std::wstring::npos ||
                name.find(L"edit.tunnel.client.port") != std::wstring::npos;
    bool addr = name == L"edit.tunnel.server.addr" || name == L"edit.tunnel.client.addr";
    if (port || addr) KeepDigits(dynamic_cast<CEditUI*>(msg.pSender), addr);
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && msg.pSender) {
    std::wstring name = msg.pSender->GetName();
    int value = static_cast<int>(std::wcstol(msg.pSender->GetUserData().c_str(), nullptr, 10));
    if (name == L"combo.tunnel.proxy") {
      type_ = value;
      ApplyType();
    } else if (name == L"combo.tunnel.encrypt") {
      encrypt_ = value;
    }
  }
  FrameWindow::Notify(msg);
}

void TunnelFormBox::OnClick(TNotifyUI& msg) {
  std::wstring name = msg.pSender->GetName();
  if (name == L"button.add.son.tunnel") {
    AddSubPair(L"", L"");
  } else if (name.find(L"button.del") != std::wstring::npos) {
    // The button belongs to the row it removes: remove it once this click is over.
    PostMessage(kMsgDeleteSubPair, msg.pSender->GetTag() + 1, 0);
  } else if (name == L"button.clear.son.tunnel") {
    ClearSubPairs();
  } else if (name == L"button.ok") {
    Save();
  } else if (name == L"button.cancel" || name == L"button.close") {
    Close(IDCANCEL);
  }
  FrameWindow::OnClick(msg);
}

LRESULT TunnelFormBox::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           BOOL& bHandled) {
  if (uMsg != kMsgDeleteSubPair)
    return FrameWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  bHandled = TRUE;
  DeleteSubPair(static_cast<int>(wParam));
  return 0;
}

void TunnelFormBox::Save() {
  CControlUI* ok = m_PaintManager.FindControl(L"button.ok");
  CControlUI* cancel = m_PaintManager.FindControl(L"button.cancel");
  CControlUI* error = m_PaintManager.FindControl(L"label.err.msg");
  CControlUI* loading = m_PaintManager.FindControl(L"panel.show.loading");
  SetVisible(loading, false);
  for (CControlUI* b : {ok, cancel})
    if (b) b->SetEnabled(false);
  auto done = [&] {
    for (CControlUI* b : {ok, cancel})
      if (b) b->SetEnabled(true);
  };
  auto text_of = [&](const wchar_t* name) {
    CEditUI* edit = Edit(name);
    std::wstring text = edit ? std::wstring(edit->GetText()) : std::wstring();
    return trim(text, ' ');
  };
  auto fail = [&](const wchar_t* frame, const wchar_t* message) {
    ShowText(error, Tr(message));
    SetFrame(frame, false);
    done();
  };
  std::wstring name = text_of(L"edit.tunnel.name");
  std::wstring server_id = text_of(L"edit.tunnel.serverid");
  std::wstring server_addr = text_of(L"edit.tunnel.server.addr");
  std::wstring server_port = text_of(L"edit.tunnel.server.port");
  std::wstring client_addr = text_of(L"edit.tunnel.client.addr");
  std::wstring client_port = text_of(L"edit.tunnel.client.port");
  std::wstring group = session_->GetGroup(), user = session_->GetUsername();

  if (name.empty()) return fail(L"panel.edit.name", L"请输入应用名称");
  if (SameName(group, user, name)) return fail(L"panel.edit.name", L"已存在同名的应用");
  SetFrame(L"panel.edit.name", true);
  if (server_id.empty()) return fail(L"panel.edit.serverid", L"请输入服务端ID");
  SetFrame(L"panel.edit.serverid", true);
  if (type_ == 0) {
    if (server_addr.empty()) return fail(L"panel.edit.server.addr", L"请输入服务端地址");
    if (!isValidIP(ws2s(server_addr)))
      return fail(L"panel.edit.server.addr", L"请输入有效的服务端地址");
    SetFrame(L"panel.edit.server.addr", true);
    if (!IsValidPortText(server_port))
      return fail(L"panel.edit.server.port", L"请输入服务端端口号");
    SetFrame(L"panel.edit.server.port", true);
  }
  if (client_addr.empty()) return fail(L"panel.edit.client.addr", L"请输入客户端地址");
  if (!isValidIP(ws2s(client_addr)))
    return fail(L"panel.edit.client.addr", L"请输入有效的客户端地址");
  SetFrame(L"panel.edit.client.addr", true);
  if (!IsValidPortText(client_port)) return fail(L"panel.edit.client.port", L"请输入客户端端口号");
  SetFrame(L"panel.edit.client.port", true);

  std::vector<std::wstring> servers, clients;
  if (type_ == 0) servers.push_back(server_port);
  clients.push_back(client_port);
  bool row_failed = false;
  for (int k = 1; k <= highest_ && rows_ > 0; ++k) {
    std::wstring n = std::to_wstring(k);
    CEditUI* s_edit = Edit(L"edit.tunnel.server.port." + n);
    CEditUI* c_edit = Edit(L"edit.tunnel.client.port." + n);
    if (!s_edit || !c_edit) continue;  // a deleted row
    std::wstring s = s_edit->GetText(), c = c_edit->GetText();
    s = trim(s, ' ');
    c = trim(c, ' ');
    SetFrame(L"panel.edit.server.port." + n, true);
    SetFrame(L"panel.edit.client.port." + n, true);
    auto row_fail = [&](const std::wstring& side, const wchar_t* message) {
      SetFrame(L"panel.edit." + side + L".port." + n, false);
      ShowText(error, Tr(message));
      row_failed = true;
    };
    if (type_ == 1) {
      if (!IsValidPortText(c))
        row_fail(L"client", L"请输入客户端端口号");
      else
        clients.push_back(c);
      continue;
    }
    if (s.empty() && c.empty()) continue;
    bool s_ok = IsValidPortText(s), c_ok = IsValidPortText(c);
    if (!c_ok) row_fail(L"client", L"请输入客户端端口号");
    if (!s_ok) row_fail(L"server", L"请输入服务端端口号");
    if (s_ok && c_ok) {
      servers.push_back(s);
      clients.push_back(c);
    }
  }
  if (row_failed) return done();

  SetVisible(error, false);
  SetVisible(loading, true);
  FormValues values{name,        server_id,          server_addr, JsonArray(servers),
                    client_addr, JsonArray(clients), servers,     clients};
  if (!Write(group, user, values)) {
    ShowText(error, Tr(L"保存记录失败"));
    SetVisible(loading, false);
    return done();
  }
  done();
  AfterSave(values);
  Close(IDOK);
}

// ---- add ----

void AddTunnelBox::OnOpen() {
  rows_ = 0;
  type_ = 0;
  encrypt_ = 0;
  ClearSubPairs();
}

bool AddTunnelBox::SameName(const std::wstring& group, const std::wstring& user,
                            const std::wstring& name) {
  return session_->CheckSamenameTunnelName(group, user, name);
}

bool AddTunnelBox::Write(const std::wstring& group, const std::wstring& user, const FormValues& v) {
  return session_->SaveTunnelInfo(group, user, v.name, v.server_id, v.server_addr, v.server_ports,
                                  v.client_addr, v.client_ports, type_, encrypt_, 0);
}

void AddTunnelBox::AfterSave(const FormValues&) {
  if (GetOwnerHWND()) ::SendMessageW(GetOwnerHWND(), kMsgTunnelListChanged, 2, row_to_select_);
}

// ---- edit ----

void EditTunnelBox::OnOpen() {
  std::int64_t id = std::wcstoll(id_text_.c_str(), nullptr, 10);
  if (id <= 0) return;
  id_ = id;
  zelt::store::TunnelInfo t;
  if (!session_->getTunnelConnInfo(id, t)) return;
  old_client_ = t.client_port;
  old_server_ = t.server_port;
  auto* proxy = Find<CComboUI>(m_PaintManager, L"combo.tunnel.proxy");
  auto* encrypt = Find<CComboUI>(m_PaintManager, L"combo.tunnel.encrypt");
  CEditUI* edits[] = {Edit(L"edit.tunnel.name"),        Edit(L"edit.tunnel.serverid"),
                      Edit(L"edit.tunnel.server.addr"), Edit(L"edit.tunnel.server.port"),
                      Edit(L"edit.tunnel.client.addr"), Edit(L"edit.tunnel.client.port")};
  for (CEditUI* e : edits)
    if (!e) return;
  if (!proxy || !encrypt) return;
  edits[0]->SetText(t.tunnel_name.c_str());
  edits[1]->SetText(t.server_id.c_str());
  edits[2]->SetText(t.server_addr.c_str());
  edits[4]->SetText(t.client_addr.c_str());
  type_ = t.tunnel_type;
  encrypt_ = t.tunnel_encrypt;
  proxy->SelectItem(type_, false, false);
  encrypt->SelectItem(encrypt_, false, false);
  ApplyType();
  std::vector<int> clients = ParsePorts(old_client_), servers = ParsePorts(old_server_);
  auto server_at = [&](size_t i) {
    return i < servers.size() && servers[i] > 0 ? std::to_wstring(servers[i]) : std::wstring();
  };
  size_t n = clients.size();
  if (n > 0) {
    edits[3]->SetText(server_at(0).c_str());
    edits[5]->SetText(std::to_wstring(clients[0]).c_str());
  }
  ClearSubPairs();
  for (size_t i = 1; i < n; ++i) AddSubPair(server_at(i), std::to_wstring(clients[i]));
}

bool EditTunnelBox::SameName(const std::wstring& group, const std::wstring& user,
                             const std::wstring& name) {
  return session_->CheckSamenameTunnelName(id_, group, user, name);
}

bool EditTunnelBox::Write(const std::wstring& group, const std::wstring& user,
                          const FormValues& v) {
  return session_->UpdateTunnelInfo(id_, group, user, v.name, v.server_id, v.server_addr,
                                    v.server_ports, v.client_addr, v.client_ports, type_, encrypt_);
}

void EditTunnelBox::AfterSave(const FormValues& v) {
  std::wstring text =
      TunnelEditText(switch_state_, id_, old_client_, old_server_, v.clients, v.servers, type_);
  if (GetOwnerHWND())
    ::SendMessageW(GetOwnerHWND(), kMsgTunnelEdited, static_cast<WPARAM>(row_),
                   reinterpret_cast<LPARAM>(text.c_str()));
}

UINT OpenAddTunnelBox(HWND owner, User* session, BrookNestTunnel* tunnel) {
  AddTunnelBox box(session, tunnel);
  return ShowModalWindow(box, owner, Tr(L"新建映射"), kStyleDialog);
}

UINT OpenEditTunnelBox(HWND owner, User* session, BrookNestTunnel* tunnel, std::int64_t id, int row,
                       int switch_state) {
  EditTunnelBox box(session, tunnel, std::to_wstring(id), row, switch_state);
  return ShowModalWindow(box, owner, Tr(L"编辑映射"), kStyleDialog);
}

}  // namespace zelt::app
