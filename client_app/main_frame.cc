#include "client_app/main_frame.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <ctime>

#include "client_app/client_dialogs.h"
#include "client_app/cloud_tunnel_layout.h"
#include "client_app/open_files_dialog.h"
#include "client_app/shared/dialogs.h"
#include "client_app/shared/program_messages.h"
#include "client_app/shared/show_nas_layout.h"
#include "client_app/tunnel_import.h"
#include "common/files.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "remoteapp/process_helpers.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::app {

namespace {

// The restart waits this long after ending the tunnels, so the engine can close them first.
constexpr UINT kRestartTimerId = 1001;
constexpr UINT kRestartDelayMs = 200;

// Problems listed in the import's summary; the rest are counted.
constexpr size_t kImportProblemsShown = 8;

std::wstring NowText() { return std::to_wstring(static_cast<long long>(std::time(nullptr))); }

std::wstring Field(const std::vector<std::wstring>& fields, size_t i) {
  return i < fields.size() ? fields[i] : std::wstring();
}

int ToInt(const std::wstring& text) {
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

// Splits at every bar, keeping empty fields.
std::vector<std::wstring> SplitBars(const std::wstring& text) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find(L'|', start);
    out.push_back(text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  return out;
}

// The pairs of a tunnel: client ports, and server ports (0 where the tunnel has none).
struct Pairs {
  std::vector<int> client, server;
  bool ok = false;
};
Pairs PairsOf(const zelt::store::TunnelInfo& t) {
  Pairs p;
  bool ok_client = false, ok_server = false;
  p.client = ParsePorts(t.client_port, &ok_client);
  p.server = ParsePorts(t.server_port, &ok_server);
  p.ok = ok_client && ok_server;
  p.server.resize(p.client.size(), 0);
  return p;
}

std::string Side(const std::wstring& addr, int port) {
  return ws2s(addr) + ":" + std::to_string(port);
}

}  // namespace

const std::vector<SceneKind>& SceneKinds() {
  static const std::vector<SceneKind> kinds = {
      {1, 3389, 13389, L"3389", L"button.remote.kg"},
      {2, 22, 10022, L"ssh", L"button.ssh.kg"},
      {3, 1433, 1433, L"sqlserver", L"button.sqlserver.kg"},
      {4, 3306, 3306, L"mysql", L"button.mysql.kg"},
  };
  return kinds;
}

const SceneKind* SceneByKind(int kind) {
  for (const SceneKind& k : SceneKinds())
    if (k.kind == kind) return &k;
  return nullptr;
}

std::wstring ConnTypeText(int type) {
  switch (type) {
    case 1:
    case 129:
      return Tr(L"局域网直连");
    case 2:
      return Tr(L"公网直连");
    case 128:
      return Tr(L"内网穿透");
    case 130:
      return Tr(L"节点转发");
    case 131:
      return Tr(L"服务器转发");
    case 254:
      return Tr(L"正在连接...");
    case 255:
      return Tr(L"连接失败");
    case 65535:
      return Tr(L"服务端已离线");
    default: {
      // The engine's own route types (private direct, relays, ...) by the engine's names.
      std::wstring engine =
          type > 0 ? zelt::tunnel_lib::ConnTypeText(static_cast<unsigned>(type)) : std::wstring();
      const std::wstring online = L"在线：";
      if (engine.rfind(online, 0) == 0) return Tr(engine.substr(online.size()));
      return Tr(L"未连接");
    }
  }
}

DWORD ConnTypeColor(int type) {
  if (type == 0 || type == 254) return kColorPairIdle;
  if (type == 255 || type == 65535) return kColorPairFailed;
  return type > 0 ? kColorPairOk : kColorPairIdle;
}

void RegisterClientControls() {
  RegisterNasControls();
  RegisterTunnelListControls();
}

void OpenMainFrame(User* session, BrookNestTunnel* tunnel) {
  ShowMainFrame(new MainFrame(session, tunnel));
}

MainFrame::MainFrame(User* session, BrookNestTunnel* tunnel) : MainFrameBase(session, tunnel) {}

std::string MainFrame::PeerName(const std::wstring& server_id) const {
  return ws2s(L"_DEV_" + server_id + L"@" + session_->GetGroup());
}

void MainFrame::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnWindowInit();
  } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender &&
             msg.pSender->GetName() == L"cloud.tunnel.list.item") {
    SelectTunnelRow(static_cast<int>(msg.pSender->GetTag()));
  }
  MainFrameBase::Notify(msg);
}

void MainFrame::OnWindowInit() {
  ProgramState& program = Program();
  program.first_app_fetch = true;
  program.app_open = 0;
  session_->setMainHwnd(m_hWnd);
  session_->InitDB();
  session_->UpdateDB();
  tunnel_->SetMainHWND(m_hWnd);
  tunnel_list_ = Find<CCloudTunnelLayoutUI>(m_PaintManager, L"cloud.tunnel.layout");

  FocusHideButton();
  if (CControlUI* name = m_PaintManager.FindControl(L"label.show.username"))
    name->SetText(session_->GetUsername().c_str());
  ShowEngineStatus();
  FetchApplications();
  StartSwitchedOnScenes();
  // The tunnels left switched on at the last run come up again with the list.
  ReloadTunnelList();
  SelectTunnelRow(0);
  StartSwitchedOnTunnels();
  StartNetCheck();
}

void MainFrame::ShowEngineStatus() {
  int code = -1;
  std::wstring text;
  SplitEngineStatus(tunnel_->GetTunnelStatus("pgTunnelSvr0"), &code, &text);
  // Our engine does not describe the service as a peer of that name, so its answer alone can
  // read "online" after the service went away: the engine's own login state decides.
  if (tunnel_->StatusGet() != PG_TUNNEL_STATUS_LOGGED_IN) {
    code = -1;
    text = L"离线";
  } else if (code != 0 || text.empty()) {
    code = 0;
    text = L"在线";
  }
  ShowStatus(Tr(text), code == 0 ? kColorOnline : kColorOffline);
}

void MainFrame::FetchApplications() {
  CControlUI* loading = m_PaintManager.FindControl(L"panel.show.apps.loading");
  CControlUI* loading2 = m_PaintManager.FindControl(L"panel.show.apps.loading2");
  CControlUI* apps = m_PaintManager.FindControl(L"panel.show.apps");
  CControlUI* empty = m_PaintManager.FindControl(L"panel.show.apps.empty");
  CControlUI* message = m_PaintManager.FindControl(L"label.show.app.msg");
  if (!loading || !loading2 || !apps || !empty || !message) return;
  loading->SetVisible(true);
  loading2->SetVisible(false);
  apps->SetVisible(false);
  empty->SetVisible(false);
  message->SetText(Tr(L"正在加载，请稍等...").c_str());
  session_->GetAppListByUser(m_hWnd, session_->GetGroup(), session_->GetUsername(),
                             Program().first_app_fetch);
  Program().first_app_fetch = false;
}

void MainFrame::StartSwitchedOnScenes() {
  for (const zelt::store::TunnelInfo& t : session_->GetDefaultTunnelListByStatus(1)) {
    const SceneKind* kind = nullptr;
    for (const SceneKind& k : SceneKinds())
      if (t.server_port == std::to_wstring(k.server_port)) kind = &k;
    if (!kind) continue;
    std::wstring x = kind->infix;
    auto* button = Find<CButtonUI>(m_PaintManager, kind->button);
    CControlUI* info = Find(m_PaintManager, L"panel.show." + x + L".info");
    CControlUI* loading = Find(m_PaintManager, L"panel.show." + x + L".loading");
    CControlUI* error = Find(m_PaintManager, L"label." + x + L".err.msg");
    CControlUI* spinner = Find(m_PaintManager, L"panel." + x + L".loading");
    if (!button || !info || !loading || !error || !spinner) continue;
    info->SetVisible(false);
    loading->SetVisible(true);
    error->SetVisible(false);
    spinner->SetVisible(true);
    std::string local = ws2s(t.client_addr + L":" + t.client_port);
    std::string peer = ws2s(t.server_addr + L":" + t.server_port);
    button->SetNormalImage(kSwitchOnImage);
    button->SetTag(1);
    button->SetUserData((s2ws(local) + L"|" + t.server_id).c_str());
    std::string peer_name = PeerName(t.server_id);
    int code = tunnel_->ConnectAdd(peer_name, static_cast<unsigned>(t.tunnel_type),
                                   static_cast<unsigned>(t.tunnel_encrypt), peer, local);
    if (code == 0) {
      session_->GetTunnelConnType2(m_hWnd, s2ws(peer_name), s2ws(local), s2ws(peer), kind->kind);
    } else {
      ShowText(error, L"[" + Tr(L"服务端ID:") + t.server_id + L"] " + Tr(L"连接失败！"));
      spinner->SetVisible(false);
    }
  }
}

// ---- tunnels ----

void MainFrame::ReloadTunnelList() {
  std::vector<zelt::store::TunnelInfo> list =
      session_->GetTunnelList(session_->GetGroup(), session_->GetUsername());
  SetVisible(m_PaintManager.FindControl(L"panel.show.tunnel"), !list.empty());
  SetVisible(m_PaintManager.FindControl(L"panel.show.tunnel.empty"), list.empty());
  if (tunnel_list_) tunnel_list_->Fill(list);
}

int MainFrame::RowOfTunnel(std::int64_t id) {
  CListUI* list = tunnel_list_ ? tunnel_list_->GetList() : nullptr;
  if (!list) return -1;
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    if (row && row->GetUserData() == std::to_wstring(id)) return i;
  }
  return -1;
}

void MainFrame::SelectTunnelRow(int row) {
  CListUI* list = tunnel_list_ ? tunnel_list_->GetList() : nullptr;
  if (!list || row < 0 || row >= list->GetCount()) return;
  CControlUI* item = list->GetItemAt(row);
  std::wstring id_text = item ? std::wstring(item->GetUserData()) : std::wstring();
  if (id_text.empty()) return;
  selected_row_ = row;
  list->SelectItem(row, false, false);

  CControlUI* server_id = m_PaintManager.FindControl(L"label.show.serverid");
  CControlUI* lan_ip = m_PaintManager.FindControl(L"label.show.lanip");
  CControlUI* type = m_PaintManager.FindControl(L"label.show.type");
  CControlUI* encrypt = m_PaintManager.FindControl(L"label.show.encrypt");
  CControlUI* remove = m_PaintManager.FindControl(L"btn.delete.tunnel");
  CControlUI* edit = m_PaintManager.FindControl(L"btn.edit.tunnel");
  auto* pairs_panel = Find<CVerticalLayoutUI>(m_PaintManager, L"panel.show.tunnel.list");
  CControlUI* count = m_PaintManager.FindControl(L"label.show.son.count");
  if (!server_id || !lan_ip || !type || !encrypt || !remove || !edit || !pairs_panel || !count)
    return;

  CControlUI* sw = Find(m_PaintManager, L"button.kg.tunnel." + id_text);
  bool on = sw && sw->GetTag() != 0;
  edit->SetEnabled(!on);
  edit->SetToolTip(Tr(on ? L"启用状态禁止修改" : L"修改").c_str());
  remove->SetUserData(id_text.c_str());
  edit->SetUserData(id_text.c_str());
  edit->SetTag(static_cast<UINT_PTR>(row));

  zelt::store::TunnelInfo t;
  std::int64_t id = std::wcstoll(id_text.c_str(), nullptr, 10);
  if (!session_->getTunnelConnInfo(id, t)) {
    for (CControlUI* c : {server_id, lan_ip, type, encrypt, count}) c->SetText(L"");
    return;
  }
  Pairs pairs = PairsOf(t);
  server_id->SetText(t.server_id.c_str());
  lan_ip->SetText(GetLANIP2(false).c_str());
  type->SetText(Tr(t.tunnel_type == 1 ? L"HTTP代理连接" : L"TCP连接").c_str());
  encrypt->SetText(Tr(t.tunnel_encrypt == 1 ? L"加密" : L"不加密").c_str());
  count->SetText(
      (L"(" + std::to_wstring(pairs.ok ? pairs.client.size() : 0) + Tr(L"个") + L")").c_str());

  pairs_panel->RemoveAll();
  if (!pairs.ok) return;
  bool cached_types = t.port_pairs.size() == pairs.client.size();
  for (size_t i = 0; i < pairs.client.size(); ++i) {
    std::wstring n = std::to_wstring(i);
    std::wstring client = t.client_addr + L":" + std::to_wstring(pairs.client[i]);
    std::wstring server;
    if (!t.server_addr.empty())
      server =
          t.server_addr + L":" + (pairs.server[i] > 0 ? std::to_wstring(pairs.server[i]) : L"");
    int conn_type = cached_types ? t.port_pairs[i].conn_type : 0;

    auto* entry = new CVerticalLayoutUI();
    entry->SetFixedHeight(66);
    auto* top = new CHorizontalLayoutUI();
    top->SetFixedHeight(46);
    entry->Add(top);
    auto* icon_area = new CVerticalLayoutUI();
    icon_area->SetFixedWidth(54);
    auto* icon = new CControlUI();
    icon->SetFixedWidth(52);
    icon->SetFixedHeight(40);
    icon->SetPadding({0, 3, 0, 0});
    icon->SetBkImage(L"png\\show_link.png");
    icon_area->Add(icon);
    top->Add(icon_area);
    auto* column = new CVerticalLayoutUI();
    top->Add(column);
    auto* line1 = new CHorizontalLayoutUI();
    line1->SetFixedHeight(22);
    column->Add(line1);
    auto make_label = [](const std::wstring& name, const std::wstring& text) {
      auto* label = new CLabelUI();
      label->SetName(name.c_str());
      label->SetText(text.c_str());
      label->SetUserData(text.c_str());
      label->SetFixedWidth(150);
      label->SetTextColor(0xFF191919);
      label->SetFont(2);
      label->SetTextStyle(CLabelUI::DT_LEFT | CLabelUI::DT_VCENTER | CLabelUI::DT_SINGLELINE |
                          CLabelUI::DT_END_ELLIPSIS);
      return label;
    };
    line1->Add(make_label(L"label.show.client.address." + n, client));
    auto* copy = new CButtonUI();
    copy->SetName((L"btn.copy.client.address." + n).c_str());
    copy->SetFixedWidth(14);
    copy->SetFixedHeight(14);
    copy->SetPadding({0, 4, 0, 0});
    copy->SetToolTip(Tr(L"复制").c_str());
    copy->SetCursor(L"hand");
    copy->SetNormalImage(L"file='png\\copy_normal.png'");
    copy->SetHotImage(L"file='png\\copy_hover.png'");
    copy->SetPushedImage(L"file='png\\copy_click.png'");
    copy->SetUserData(client.c_str());
    line1->Add(copy);
    auto* line2 = new CHorizontalLayoutUI();
    line2->SetFixedHeight(22);
    line2->Add(make_label(L"label.show.server.address." + n, server));
    column->Add(line2);
    auto* status_line = new CHorizontalLayoutUI();
    status_line->SetFixedHeight(20);
    status_line->SetInset({20, 0, 0, 0});
    auto* status = new CLabelUI();
    status->SetName((L"label.show.tunnel.status." + n).c_str());
    status->SetText((Tr(L"连接状态: ") + ConnTypeText(conn_type)).c_str());
    status->SetTextColor(ConnTypeColor(conn_type));
    status->SetFont(0);
    status->SetUserData(client.c_str());
    status_line->Add(status);
    entry->Add(status_line);

    auto* spacer = new CControlUI();
    spacer->SetFixedHeight(6);
    pairs_panel->AddAt(spacer, 0);
    pairs_panel->AddAt(entry, 0);
  }
}

bool MainFrame::ConnectPair(const zelt::store::TunnelInfo& t, int i) {
  Pairs pairs = PairsOf(t);
  if (i < 0 || static_cast<size_t>(i) >= pairs.client.size()) return false;
  std::string local = Side(t.client_addr, pairs.client[i]);
  std::string peer = Side(t.server_addr, pairs.server[i]);
  std::string peer_name = PeerName(t.server_id);
  CControlUI* status = Find(m_PaintManager, L"label.show.tunnel.status." + std::to_wstring(i));
  int code = tunnel_->ConnectAdd(peer_name, static_cast<unsigned>(t.tunnel_type),
                                 static_cast<unsigned>(t.tunnel_encrypt), peer, local);
  if (code == 0) {
    session_->GetTunnelConnType3(m_hWnd, t.id, s2ws(peer_name), s2ws(local), s2ws(peer),
                                 pairs.client[i], pairs.server[i], i);
    if (status) status->SetText((Tr(L"连接状态: ") + Tr(L"正在连接...")).c_str());
    return true;
  }
  session_->updateTunnelConnType(t.id, 255, i);
  ShowText(status, Tr(L"连接状态: ") + Tr(L"连接失败"), kColorPairFailed);
  return false;
}

void MainFrame::OnTunnelSwitch(CControlUI* button) {
  std::int64_t id = std::wcstoll(button->GetUserData().c_str(), nullptr, 10);
  bool was_on = button->GetTag() != 0;
  SelectTunnelRow(RowOfTunnel(id));
  if (CControlUI* edit = m_PaintManager.FindControl(L"btn.edit.tunnel")) {
    edit->SetEnabled(was_on);
    edit->SetToolTip(Tr(was_on ? L"修改" : L"启用状态禁止修改").c_str());
  }
  zelt::store::TunnelInfo t;
  if (!session_->getTunnelConnInfo(id, t)) return;
  Pairs pairs = PairsOf(t);
  auto* sw = dynamic_cast<CButtonUI*>(button);
  for (size_t i = 0; i < pairs.client.size(); ++i) {
    CControlUI* status = Find(m_PaintManager, L"label.show.tunnel.status." + std::to_wstring(i));
    if (!was_on) {
      if (ConnectPair(t, static_cast<int>(i))) {
        session_->UpdateTunnelStatus(id, 1);
        if (sw) sw->SetNormalImage(kSwitchOnImage);
        button->SetTag(1);
        ShowText(status, Tr(L"连接状态: ") + Tr(L"正在连接..."), kColorPairIdle);
      }
    } else {
      int code = tunnel_->ConnectDel(PeerName(t.server_id), static_cast<unsigned>(t.tunnel_type),
                                     static_cast<unsigned>(t.tunnel_encrypt),
                                     Side(t.server_addr, pairs.server[i]),
                                     Side(t.client_addr, pairs.client[i]));
      if (code == 0) {
        session_->UpdateTunnelStatus(id, 0);
        if (sw) sw->SetNormalImage(kSwitchOffImage);
        button->SetTag(0);
      }
      session_->updateTunnelConnType(id, 0, static_cast<int>(i));
      ShowText(status, Tr(L"连接状态: ") + Tr(L"未连接"), kColorPairIdle);
    }
  }
}

void MainFrame::OnDeleteTunnel(CControlUI* button) {
  std::wstring id_text = button->GetUserData();
  if (id_text.empty()) return;
  std::int64_t id = std::wcstoll(id_text.c_str(), nullptr, 10);
  zelt::store::TunnelInfo t;
  if (session_->getTunnelConnInfo(id, t) && t.status == 1) {
    Pairs pairs = PairsOf(t);
    for (size_t i = 0; i < pairs.client.size(); ++i)
      tunnel_->ConnectDel(PeerName(t.server_id), static_cast<unsigned>(t.tunnel_type),
                          static_cast<unsigned>(t.tunnel_encrypt),
                          Side(t.server_addr, pairs.server[i]),
                          Side(t.client_addr, pairs.client[i]));
  }
  if (session_->RemoveTunnel(id)) {
    ReloadTunnelList();
    SelectTunnelRow(0);
  }
}

void MainFrame::OnTunnelEdited(int row, const std::wstring& text) {
  ReloadTunnelList();
  std::vector<std::wstring> f = SplitBars(text);
  zelt::store::TunnelInfo t;
  std::int64_t id = std::wcstoll(Field(f, 1).c_str(), nullptr, 10);
  if (Field(f, 0) == L"1" && session_->getTunnelConnInfo(id, t)) {
    std::vector<int> added_server = ParsePorts(Field(f, 2)), added_client = ParsePorts(Field(f, 3));
    std::vector<int> removed_server = ParsePorts(Field(f, 4));
    std::vector<int> removed_client = ParsePorts(Field(f, 5));
    std::string peer_name = PeerName(t.server_id);
    for (size_t j = 0; j < removed_client.size(); ++j) {
      int s = j < removed_server.size() ? removed_server[j] : 0, c = removed_client[j];
      if (s == 0 && c == 0) continue;
      tunnel_->ConnectDel(peer_name, static_cast<unsigned>(t.tunnel_type),
                          static_cast<unsigned>(t.tunnel_encrypt), Side(t.server_addr, s),
                          Side(t.client_addr, c));
    }
    Pairs now = PairsOf(t);
    for (size_t j = 0; j < added_client.size(); ++j) {
      int s = j < added_server.size() ? added_server[j] : 0, c = added_client[j];
      if (s == 0 && c == 0) continue;
      int position = 0;
      for (size_t k = 0; k < now.client.size(); ++k)
        if (now.client[k] == c && now.server[k] == s) position = static_cast<int>(k);
      session_->updateTunnelConnType2(id, 254, s, c);
      std::string local = Side(t.client_addr, c), peer = Side(t.server_addr, s);
      int code = tunnel_->ConnectAdd(peer_name, static_cast<unsigned>(t.tunnel_type),
                                     static_cast<unsigned>(t.tunnel_encrypt), peer, local);
      if (code != 0)
        session_->updateTunnelConnType2(id, 255, s, c);
      else
        session_->GetTunnelConnType3(m_hWnd, id, s2ws(peer_name), s2ws(local), s2ws(peer), c, s,
                                     position);
    }
  }
  int rows = tunnel_list_ ? tunnel_list_->GetRowCount() : 0;
  SetVisible(m_PaintManager.FindControl(L"panel.show.tunnel"), rows > 0);
  SetVisible(m_PaintManager.FindControl(L"panel.show.tunnel.empty"), rows == 0);
  if (row >= 0 && row < rows) SelectTunnelRow(row);
}

void MainFrame::StartSwitchedOnTunnels() {
  for (const zelt::store::TunnelInfo& listed :
       session_->GetTunnelList(session_->GetGroup(), session_->GetUsername())) {
    if (listed.status != 1) continue;
    auto* sw = Find<CButtonUI>(m_PaintManager, L"button.kg.tunnel." + std::to_wstring(listed.id));
    zelt::store::TunnelInfo t;
    if (!sw || !session_->getTunnelConnInfo(listed.id, t)) continue;
    Pairs pairs = PairsOf(t);
    for (size_t i = 0; i < pairs.client.size(); ++i) {
      if (pairs.client[i] == 0 && pairs.server[i] == 0) continue;
      CControlUI* status = Find(m_PaintManager, L"label.show.tunnel.status." + std::to_wstring(i));
      bool details_shown = selected_row_ == RowOfTunnel(t.id);
      std::string local = Side(t.client_addr, pairs.client[i]);
      std::string peer = Side(t.server_addr, pairs.server[i]);
      std::string peer_name = PeerName(t.server_id);
      int code = tunnel_->ConnectAdd(peer_name, static_cast<unsigned>(t.tunnel_type),
                                     static_cast<unsigned>(t.tunnel_encrypt), peer, local);
      if (code == 0) {
        session_->updateTunnelConnType(t.id, 254, static_cast<int>(i));
        session_->GetTunnelConnType3(m_hWnd, t.id, s2ws(peer_name), s2ws(local), s2ws(peer),
                                     pairs.client[i], pairs.server[i], static_cast<int>(i));
        sw->SetNormalImage(kSwitchOnImage);
        sw->SetTag(1);
        if (details_shown) ShowText(status, Tr(L"连接状态: ") + Tr(L"正在连接..."), kColorPairIdle);
      } else {
        session_->updateTunnelConnType(t.id, 255, static_cast<int>(i));
        if (details_shown) ShowText(status, Tr(L"连接状态: ") + Tr(L"连接失败"), kColorPairFailed);
      }
    }
  }
}

void MainFrame::OnCloudTunnelsFetched(int code) {
  if (code != 0) {
    SetVisible(m_PaintManager.FindControl(L"panel.show.tunnel"), false);
    SetVisible(m_PaintManager.FindControl(L"panel.show.tunnel.empty"), true);
    return;
  }
  ReloadTunnelList();
  SelectTunnelRow(0);
  StartSwitchedOnTunnels();
}

void MainFrame::OnConnTypeResult(WPARAM ok, const std::wstring& text) {
  std::vector<std::wstring> f = SplitBars(text);
  std::wstring id = Field(f, 0);
  int type = ToInt(Field(f, 1)), n = ToInt(Field(f, 2));
  CControlUI* status = Find(m_PaintManager, L"label.show.tunnel.status." + Field(f, 2));
  if (!Find(m_PaintManager, L"button.kg.tunnel." + id) || !status) return;
  if (n >= 0)
    session_->updateTunnelConnType(std::wcstoll(id.c_str(), nullptr, 10),
                                   ok == 1 && type > 0 ? type : 255, n);
  if (ok == 1)
    ShowText(status, Tr(L"连接状态: ") + ConnTypeText(type),
             type == 65535 ? kColorPairFailed : kColorPairOk);
  else
    ShowText(status, Tr(L"连接状态: ") + Tr(L"连接失败"), kColorPairFailed);
}

void MainFrame::OnConnType3Result(WPARAM ok, const std::wstring& text) {
  std::vector<std::wstring> f = SplitBars(text);
  std::int64_t id = std::wcstoll(Field(f, 0).c_str(), nullptr, 10);
  int type = ToInt(Field(f, 1));
  int client = ToInt(Field(f, 3)), server = ToInt(Field(f, 4));
  int stored = ok == 1 ? type : (type == 65535 ? 65535 : 255);
  session_->updateTunnelConnType2(id, stored, server, client);
  // Refresh the details when they show this tunnel.
  if (RowOfTunnel(id) == selected_row_ &&
      selected_row_ < session_->GetTunnelCount(session_->GetGroup(), session_->GetUsername()))
    SelectTunnelRow(selected_row_);
}

void MainFrame::OnConnType2Result(WPARAM ok, const std::wstring& text) {
  std::vector<std::wstring> f = SplitBars(text);
  int kind_number = ToInt(Field(f, 0)), type = ToInt(Field(f, 1));
  std::wstring local = Field(f, 2), peer_name = Field(f, 3);
  std::wstring server_id;
  size_t at = peer_name.find(L'@');
  if (peer_name.rfind(L"_DEV_", 0) == 0 && at != std::wstring::npos)
    server_id = peer_name.substr(5, at - 5);
  const SceneKind* kind = SceneByKind(kind_number);
  if (!kind) return;
  if (ok == 1) {
    std::string payload = std::to_string(kind_number) + "|" + ws2s(local) + "|" + ws2s(server_id);
    ::SendMessageW(m_hWnd, kMsgSceneConnected, 0, reinterpret_cast<LPARAM>(payload.c_str()));
    return;
  }
  CControlUI* sw = m_PaintManager.FindControl(kind->button);
  if (!sw || sw->GetTag() != 1) return;
  std::wstring x = kind->infix;
  ShowText(Find(m_PaintManager, L"label." + x + L".err.msg"),
           L"[" + Tr(L"服务端ID:") + server_id + L"] " +
               Tr(type == 65535 ? L"服务端已离线！" : L"连接失败！"));
  SetVisible(Find(m_PaintManager, L"panel.show." + x + L".info"), false);
}

void MainFrame::DisconnectAllTunnels() {
  for (const zelt::store::TunnelInfo& t : session_->GetTunnelListByStatus(1)) {
    Pairs pairs = PairsOf(t);
    for (size_t i = 0; i < pairs.client.size(); ++i)
      tunnel_->ConnectDel(PeerName(t.server_id), static_cast<unsigned>(t.tunnel_type),
                          static_cast<unsigned>(t.tunnel_encrypt),
                          Side(t.server_addr, pairs.server[i]),
                          Side(t.client_addr, pairs.client[i]));
  }
}

void MainFrame::ImportTunnelFiles(const std::vector<std::wstring>& files) {
  if (files.empty()) return;
  std::wstring group = session_->GetGroup(), user = session_->GetUsername();
  int imported = 0;
  size_t problem_count = 0;
  std::wstring problems;
  auto report = [&](const std::wstring& file, int line, const std::wstring& reason) {
    if (problem_count++ >= kImportProblemsShown) return;
    problems += L"\n" + file;
    if (line > 0) problems += L":" + std::to_wstring(line);
    problems += L" " + Tr(reason);
  };
  for (const std::wstring& path : files) {
    QFile file(QString::fromStdWString(path));
    std::wstring shown = QFileInfo(file).fileName().toStdWString();
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.read(kImportFileLimit + 1);
    if (!file.isOpen() || file.error() != QFileDevice::NoError || bytes.size() > kImportFileLimit) {
      report(shown, 0, L"无法读取文件");
      continue;
    }
    std::vector<ImportedTunnel> tunnels;
    std::vector<ImportProblem> bad;
    ParseTunnelImport(bytes.toStdString(), &tunnels, &bad);
    for (const ImportedTunnel& t : tunnels) {
      if (session_->CheckSamenameTunnelName(group, user, t.name))
        bad.push_back({t.line, L"已存在同名的应用"});
      else if (session_->SaveTunnelInfo(group, user, t.name, t.server_id, t.server_addr,
                                        t.server_ports, t.client_addr, t.client_ports, t.type,
                                        t.encrypt, 0))
        ++imported;
      else
        bad.push_back({t.line, L"保存记录失败"});
    }
    std::stable_sort(bad.begin(), bad.end(), [](const ImportProblem& a, const ImportProblem& b) {
      return a.line < b.line;
    });
    for (const ImportProblem& p : bad) report(shown, p.line, p.reason);
  }
  if (imported > 0) {
    ReloadTunnelList();
    SelectTunnelRow(0);
  }
  std::wstring summary = Tr(L"已导入映射：") + std::to_wstring(imported);
  if (problem_count > 0) {
    summary += L"\n" + Tr(L"未导入：") + std::to_wstring(problem_count) + problems;
    if (problem_count > kImportProblemsShown) summary += L"\n...";
  }
  ShowMessageBox(m_hWnd, summary);
}

// ---- scenes ----

void MainFrame::OnSceneConnected(WPARAM from_scene_window, const std::string& text) {
  std::vector<std::wstring> f = SplitBars(s2ws(text));
  const SceneKind* kind = SceneByKind(ToInt(Field(f, 0)));
  if (!kind) return;
  std::wstring x = kind->infix, local = Field(f, 1), server_id = Field(f, 2);
  auto* sw = Find<CButtonUI>(m_PaintManager, kind->button);
  if (from_scene_window == 1) {
    if (!sw || sw->GetTag() != 0) return;
    sw->SetNormalImage(kSwitchOnImage);
    sw->SetTag(1);
    sw->SetUserData((local + L"|" + server_id).c_str());
  }
  SetVisible(Find(m_PaintManager, L"panel.show." + x + L".info"), true);
  SetVisible(Find(m_PaintManager, L"panel.show." + x + L".loading"), false);
  SetVisible(Find(m_PaintManager, L"label." + x + L".err.msg"), false);
  SetVisible(Find(m_PaintManager, L"panel." + x + L".loading"), false);
  if (CControlUI* addr = Find(m_PaintManager, L"label.show." + x + L".addr")) {
    ShowText(addr, L"[" + Tr(L"访问地址:") + local + L"]");
    addr->SetUserData(local.c_str());
  }
  SetVisible(Find(m_PaintManager, L"btn.copy." + x), true);
  ShowText(Find(m_PaintManager, L"label.show." + x + L".serverid"),
           L"[" + Tr(L"服务端ID:") + server_id + L"]");
}

void MainFrame::OnSceneSwitch(const SceneKind& kind, CControlUI* button) {
  std::wstring x = kind.infix;
  CControlUI* info = Find(m_PaintManager, L"panel.show." + x + L".info");
  CControlUI* loading = Find(m_PaintManager, L"panel.show." + x + L".loading");
  CControlUI* error = Find(m_PaintManager, L"label." + x + L".err.msg");
  CControlUI* spinner = Find(m_PaintManager, L"panel." + x + L".loading");
  CControlUI* addr = Find(m_PaintManager, L"label.show." + x + L".addr");
  CControlUI* server = Find(m_PaintManager, L"label.show." + x + L".serverid");
  CControlUI* copy = Find(m_PaintManager, L"btn.copy." + x);
  if (!info || !loading || !error || !spinner || !addr || !server || !copy) return;
  if (button->GetTag() == 0) {
    ShowOpenSceneBox(m_hWnd, session_, tunnel_, kind.kind);
    return;
  }
  std::wstring data = button->GetUserData();
  size_t bar = data.find(L'|');
  if (bar == std::wstring::npos) return;
  std::wstring local = data.substr(0, bar), server_id = data.substr(bar + 1);
  tunnel_->ConnectDel(PeerName(server_id), 0, 0, "127.0.0.1:" + std::to_string(kind.server_port),
                      ws2s(local));
  session_->UpdateDefaultTunnelStatus(session_->GetGroup(), session_->GetUsername(),
                                      kind.server_port, kind.client_port, 0);
  info->SetVisible(true);
  loading->SetVisible(false);
  error->SetVisible(false);
  spinner->SetVisible(false);
  if (auto* b = dynamic_cast<CButtonUI*>(button)) b->SetNormalImage(L"png\\kg_close.png");
  button->SetTag(0);
  addr->SetVisible(false);
  addr->SetText(L"");
  addr->SetUserData(L"");
  server->SetVisible(false);
  server->SetText(L"");
  copy->SetVisible(false);
}

// ---- applications ----

void MainFrame::OnAppList(int code) {
  CControlUI* loading = m_PaintManager.FindControl(L"panel.show.apps.loading");
  CControlUI* loading2 = m_PaintManager.FindControl(L"panel.show.apps.loading2");
  CControlUI* apps = m_PaintManager.FindControl(L"panel.show.apps");
  CControlUI* empty = m_PaintManager.FindControl(L"panel.show.apps.empty");
  CControlUI* count = m_PaintManager.FindControl(L"label.show.apps.count");
  if (!loading || !loading2 || !apps || !empty || !count) return;
  loading->SetVisible(false);
  loading2->SetVisible(false);
  if (code != 0) {
    empty->SetVisible(true);
    apps->SetVisible(false);
    ShowMessageBox(m_hWnd, Tr(L"获取应用列表失败 [code:") + std::to_wstring(code) + L"]");
    return;
  }
  std::vector<User::AppInfoMeta*> list = session_->GetAppList();
  apps->SetVisible(!list.empty());
  empty->SetVisible(list.empty());
  std::vector<NasTile> tiles;
  std::wstring folder = zelt::common::ProgramDataFolder();
  for (const User::AppInfoMeta* app : list) {
    if (!app) continue;
    NasTile tile;
    tile.id = app->app_id;
    tile.name = app->app_name;
    tile.display_name = app->custom_app_name;
    tile.icon = folder + L"/" + std::to_wstring(app->app_id) + L".ico";
    tile.open = app->open_flag == 1;
    tiles.push_back(tile);
  }
  if (auto* layout = Find<CShowNasLayoutUI>(m_PaintManager, L"show.application.layout"))
    layout->Fill(tiles);
  count->SetText(std::to_wstring(tiles.size()).c_str());
}

void MainFrame::SetAppSwitch(std::int64_t id, bool on) {
  auto* sw = Find<CButtonUI>(m_PaintManager, L"button.app.kg." + std::to_wstring(id));
  if (!sw) return;
  sw->SetNormalImage(on ? kSwitchOnImage : kSwitchOffImage);
  sw->SetTag(on ? 1 : 0);
}

void MainFrame::CloseAppConnection(bool end_process) {
  std::wstring peer = session_->getNowPeerID();
  if (!peer.empty()) {
    tunnel_->ConnectDel(PeerName(peer), 0, 0, "127.0.0.1:" + ws2s(session_->getNowRemotePort()),
                        "127.0.0.1:" + std::to_string(session_->getNowClientPort()));
  }
  session_->setNowRemotePort(L"");
  session_->setNowPeerID(L"");
  session_->setNowOpenAppName(L"");
  if (end_process && session_->getNowRemotePID() != 0) {
    EndRdpClientProcess(session_->getNowRemotePID());
    session_->setNowRemotePID(0);
  }
}

void MainFrame::OnAppSwitch(CControlUI* button) {
  std::wstring name;
  std::int64_t id = 0;
  if (!SplitTileData(button->GetUserData(), &name, &id)) return;
  if (Program().app_open == 1 && button->GetTag() != 1) {
    ShowMessageBox(m_hWnd, Tr(L"只允许同时开启一个远程应用"));
    return;
  }
  if (button->GetTag() == 1) {
    CloseAppConnection(true);
    SetAppSwitch(id, false);
    Program().app_open = 0;
    return;
  }
  std::wstring group = session_->GetGroup();
  int port = session_->GetServerRemotePortByApp(id, name, group);
  std::wstring server_id = session_->GetServerIDByApp(id, name, group);
  if (port > 0 && !server_id.empty()) {
    session_->setNowRemotePort(std::to_wstring(port));
    session_->setNowPeerID(server_id);
    session_->setNowOpenAppName(name);
    session_->AddTunnel(m_hWnd, id, name, server_id, std::to_wstring(port));
    SetVisible(m_PaintManager.FindControl(L"panel.show.apps.loading2"), true);
  } else {
    OpenRemoteAppBox(m_hWnd, session_, name, id);
  }
}

void MainFrame::OnAddTunnelResult(int code, const std::wstring& text) {
  SetVisible(m_PaintManager.FindControl(L"panel.show.apps.loading2"), false);
  std::wstring name;
  std::int64_t id = 0;
  SplitTileData(text, &name, &id);
  if (code == 0) {
    std::wstring path = zelt::common::ProgramDataFolder() + L"/" + name + L".rdp";
    if (FileExists(path) == 1) {
      CreateSoftwareLog(ws2s(NowText()) + ": start rdp === \n");
      session_->MonitorRemoteApp(m_hWnd, text, path, false);
      SetAppSwitch(id, true);
      Program().app_open = 1;
    } else {
      CloseAppConnection(false);
      ShowMessageBox(m_hWnd, name + Tr(L"启动失败，RDP配置文件不存在"));
    }
    return;
  }
  CloseAppConnection(false);
  ShowMessageBox(m_hWnd, Tr(L"应用开启失败 [code:") + std::to_wstring(code) + L"]");
}

void MainFrame::OnRemoteAppState(int state, const std::wstring& text) {
  if (state == 0) return;
  std::wstring name;
  std::int64_t id = 0;
  SplitTileData(text, &name, &id);
  CloseAppConnection(true);
  SetAppSwitch(id, false);
  Program().app_open = 0;
  if (state == -1) ShowMessageBox(m_hWnd, name + Tr(L"启动失败"));
}

void MainFrame::CleanAppCache(CControlUI* owner) {
  std::wstring name;
  std::int64_t id = 0;
  if (owner && SplitTileData(owner->GetUserData(), &name, &id))
    session_->RemoteAppCache(id, name, session_->GetGroup());
}

void MainFrame::OnMenu(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"cloud.nas.tile.item.menu") {
    POINT pt = msg.ptMouse;
    ClientToScreen(pt);
    CMenuWnd::Show(msg.pSender, L"CloudAppContextMenu.xml", pt);
  }
}

void MainFrame::OnMenuCommand(const std::wstring& item, LPARAM owner) {
  if (HandleCommonMenuCommand(item)) return;
  if (item == L"menu.tray.sync.cloud") {
    OpenVerifySyncBox(m_hWnd, session_);
  } else if (item == L"menu.clean.cache") {
    // The menu's owner is a tile's control; tiles may have been rebuilt while the menu was open.
    std::vector<CControlUI*> all;
    if (CControlUI* root = m_PaintManager.GetRoot()) root->CollectControls(all);
    auto* control = reinterpret_cast<CControlUI*>(owner);
    if (std::find(all.begin(), all.end(), control) != all.end()) CleanAppCache(control);
  }
}

void MainFrame::CopyToClipboard(const std::wstring& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(QString::fromStdWString(text));
}

void MainFrame::OnClick(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  CDuiString name = sender->GetName();
  if (name.rfind(L"button.kg.tunnel", 0) == 0) {
    OnTunnelSwitch(sender);
  } else if (name.rfind(L"button.app.kg", 0) == 0) {
    OnAppSwitch(sender);
  } else if (name.rfind(L"btn.copy.client.address.", 0) == 0) {
    CopyToClipboard(sender->GetUserData());
  } else if (name == L"btn.delete.tunnel") {
    OnDeleteTunnel(sender);
  } else if (name == L"btn.edit.tunnel") {
    std::int64_t id = std::wcstoll(sender->GetUserData().c_str(), nullptr, 10);
    CControlUI* sw =
        Find(m_PaintManager, L"button.kg.tunnel." + std::wstring(sender->GetUserData()));
    int state = sw ? (sw->GetTag() != 0 ? 1 : 0) : -1;
    if (id > 0)
      OpenEditTunnelBox(m_hWnd, session_, tunnel_, id, static_cast<int>(sender->GetTag()), state);
  } else if (name == L"button.add.tunnel") {
    OpenAddTunnelBox(m_hWnd, session_, tunnel_);
  } else if (name == L"button.import.file") {
    ImportTunnelFiles(ChooseOpenFiles(m_hWnd, Tr(L"请选择文件"), L"Text File(*.txt)"));
  } else if (name == L"button.mainnav.tunnel") {
    SelectPage(0);
    ReloadTunnelList();
    SelectTunnelRow(selected_row_);
    FocusHideButton();
  } else if (name == L"button.mainnav.scene") {
    SelectPage(1);
    FocusHideButton();
  } else if (name == L"button.mainnav.remote") {
    SelectPage(2);
    FetchApplications();
    FocusHideButton();
  } else {
    for (const SceneKind& kind : SceneKinds()) {
      std::wstring x = kind.infix;
      if (name == kind.button) {
        OnSceneSwitch(kind, sender);
      } else if (name == L"btn.copy." + x) {
        if (CControlUI* addr = Find(m_PaintManager, L"label.show." + x + L".addr"))
          CopyToClipboard(addr->GetUserData());
      }
    }
  }
  MainFrameBase::OnClick(msg);
}

LRESULT MainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  bHandled = TRUE;
  auto text = [lParam] {
    return lParam ? std::wstring(reinterpret_cast<const wchar_t*>(lParam)) : std::wstring();
  };
  switch (uMsg) {
    case kMsgTunnelListChanged:
      if (wParam == 2) {
        ReloadTunnelList();
        if (static_cast<long long>(lParam) >= 0) SelectTunnelRow(static_cast<int>(lParam));
      }
      break;
    case kMsgSceneConnected:
      if (lParam) OnSceneConnected(wParam, reinterpret_cast<const char*>(lParam));
      break;
    case WM_CONNTYPE_RESULT:
      OnConnTypeResult(wParam, text());
      break;
    case WM_CONNTYPE3_RESULT:
      OnConnType3Result(wParam, text());
      break;
    case WM_CONNTYPE2_RESULT:
      OnConnType2Result(wParam, text());
      break;
    case kMsgTunnelEdited:
      OnTunnelEdited(static_cast<int>(wParam), text());
      break;
    case WM_CLOUD_TUNNELS_FETCHED:
      OnCloudTunnelsFetched(static_cast<int>(static_cast<long long>(wParam)));
      break;
    case WM_APP_LIST_RESULT:
      OnAppList(static_cast<int>(static_cast<long long>(wParam)));
      break;
    case WM_ADD_TUNNEL_RESULT:
      OnAddTunnelResult(static_cast<int>(static_cast<long long>(wParam)), text());
      break;
    case WM_REMOTE_APP_STATE:
      OnRemoteAppState(static_cast<int>(static_cast<long long>(wParam)), text());
      break;
    case WM_TMP_DATA_SIZE:
      if (CControlUI* size = m_PaintManager.FindControl(L"label.show.tmp.filesize"))
        size->SetText((Tr(L"当前缓存：") + GetFormatSize(static_cast<double>(wParam))).c_str());
      break;
    case WM_TMP_DATA_CLEARED:
      if (wParam == 1) {
        if (CControlUI* size = m_PaintManager.FindControl(L"label.show.tmp.filesize"))
          size->SetText((Tr(L"当前缓存：") + L"0B").c_str());
      } else {
        ShowMessageBox(m_hWnd, Tr(L"清理缓存数据失败"));
      }
      break;
    case kMsgRestartNow:
      DisconnectAllTunnels();
      // The restart follows on the timer, so the window keeps handling messages meanwhile.
      if (CControlUI* tabs = m_PaintManager.FindControl(L"Tabs");
          !tabs || !m_PaintManager.SetTimer(tabs, kRestartTimerId, kRestartDelayMs))
        session_->CloseSoftware(m_hWnd, 4);
      break;
    default:
      return MainFrameBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }
  return 0;
}

void MainFrame::OnTimer(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"Tabs" && msg.wParam == kRestartTimerId) {
    m_PaintManager.KillTimer(msg.pSender, kRestartTimerId);
    session_->CloseSoftware(m_hWnd, 4);
    return;
  }
  MainFrameBase::OnTimer(msg);
}

void MainFrame::BeforeSoftwareClose() { DisconnectAllTunnels(); }

}  // namespace zelt::app
