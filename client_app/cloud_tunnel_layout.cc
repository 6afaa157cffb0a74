#include "client_app/cloud_tunnel_layout.h"

#include <json/json.h>

#include <memory>

#include "client_app/shared/frame_window.h"
#include "common/text.h"

namespace zelt::app {

namespace {

CLabelUI* RowLabel(const wchar_t* text, int font, int height) {
  auto* label = new CLabelUI();
  label->SetText(text);
  label->SetFont(font);
  label->SetFixedHeight(height);
  label->SetTextColor(0xFF696969);
  label->SetTextStyle(CLabelUI::DT_LEFT | CLabelUI::DT_VCENTER | CLabelUI::DT_SINGLELINE |
                      CLabelUI::DT_END_ELLIPSIS);
  return label;
}

}  // namespace

std::vector<int> ParsePorts(const std::wstring& ports, bool* ok) {
  std::vector<int> out;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string text = ws2s(ports);
  Json::Value root;
  bool parsed =
      reader->parse(text.data(), text.data() + text.size(), &root, nullptr) && root.isArray();
  if (parsed) {
    for (const Json::Value& v : root) {
      if (v.isIntegral()) {
        out.push_back(v.asInt());
      } else if (v.isString()) {
        out.push_back(std::atoi(v.asCString()));
      } else {
        parsed = false;
        break;
      }
    }
  }
  if (!parsed) out.clear();
  if (ok) *ok = parsed;
  return out;
}

std::wstring FirstPort(const std::wstring& ports) {
  std::vector<int> list = ParsePorts(ports);
  return list.empty() ? std::wstring() : std::to_wstring(list.front());
}

std::wstring TunnelRowSubtitle(const zelt::store::TunnelInfo& t) {
  std::wstring kind = t.tunnel_type == 1 ? L"HTTP" : L"TCP";
  std::wstring encrypt = Tr(t.tunnel_encrypt == 1 ? L"已加密" : L"未加密");
  return kind + L" " + encrypt + L" " + t.client_addr + L":" + FirstPort(t.client_port);
}

LPVOID CCloudTunnelLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wstring(name) == L"CloudTunnelLayout") return this;
  return CVerticalLayoutUI::GetInterface(name);
}

void CCloudTunnelLayoutUI::DoInit() { EnsureBuilt(); }

void CCloudTunnelLayoutUI::EnsureBuilt() {
  if (list_ || !m_pManager) return;
  list_ = dynamic_cast<CCloudListLayoutUI*>(BuildSkin(L"CloudListLayout.xml", m_pManager, this));
}

CCloudListLayoutUI* CCloudTunnelLayoutUI::GetList() {
  EnsureBuilt();
  return list_;
}

void CCloudTunnelLayoutUI::Fill(const std::vector<zelt::store::TunnelInfo>& tunnels) {
  CCloudListLayoutUI* list = GetList();
  if (!list) return;
  list->RemoveAll();
  int index = 0;
  for (const zelt::store::TunnelInfo& t : tunnels) {
    std::wstring id = std::to_wstring(t.id);
    auto* row = new CListContainerElementUI();
    row->SetName(L"cloud.tunnel.list.item");
    row->SetFixedHeight(60);
    row->SetFixedWidth(400);
    row->SetUserData(id.c_str());
    row->SetTag(static_cast<UINT_PTR>(index++));

    auto* line = new CHorizontalLayoutUI();
    line->SetInset({12, 0, 14, 0});
    line->SetChildPadding(10);
    row->Add(line);

    auto* icon = new CControlUI();
    icon->SetFixedWidth(36);
    icon->SetFixedHeight(36);
    icon->SetPadding({0, 12, 0, 0});
    icon->SetBkImage(L"file='png\\tunnel.png'");
    icon->SetMouseEnabled(false);
    line->Add(icon);

    auto* texts = new CVerticalLayoutUI();
    texts->SetInset({0, 9, 0, 9});
    texts->SetMouseEnabled(false);
    texts->Add(RowLabel(t.tunnel_name.c_str(), 3, 22));
    texts->Add(RowLabel(TunnelRowSubtitle(t).c_str(), 0, 20));
    line->Add(texts);

    auto* button = new CButtonUI();
    button->SetName((L"button.kg.tunnel." + id).c_str());
    button->SetFixedWidth(36);
    button->SetFixedHeight(20);
    button->SetPadding({0, 20, 0, 0});
    button->SetCursor(L"hand");
    button->SetUserData(id.c_str());
    bool on = t.status == 1;
    button->SetNormalImage(on ? kSwitchOnImage : kSwitchOffImage);
    button->SetTag(on ? 1 : 0);
    line->Add(button);

    list->Add(row);
  }
}

bool CCloudTunnelLayoutUI::SelectRow(int index) {
  CCloudListLayoutUI* list = GetList();
  return list && list->SelectItem(index, false, false);
}

void CCloudTunnelLayoutUI::RemoveAllRows() {
  if (CCloudListLayoutUI* list = GetList()) list->RemoveAll();
}

int CCloudTunnelLayoutUI::GetRowCount() {
  CCloudListLayoutUI* list = GetList();
  return list ? list->GetCount() : 0;
}

void RegisterTunnelListControls() {
  RegisterControlClass(L"CloudTunnelLayout", [] { return new CCloudTunnelLayoutUI(); });
  RegisterControlClass(L"CloudListLayout", [] { return new CCloudListLayoutUI(); });
}

}  // namespace zelt::app
