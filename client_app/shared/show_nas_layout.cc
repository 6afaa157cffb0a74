#include "client_app/shared/show_nas_layout.h"

#include "client_app/shared/frame_window.h"
#include "common/files.h"

namespace zelt::app {

bool SplitTileData(const std::wstring& data, std::wstring* name, std::int64_t* id) {
  size_t bar = data.rfind(L'|');
  if (bar == std::wstring::npos) return false;
  *name = data.substr(0, bar);
  *id = std::wcstoll(data.c_str() + bar + 1, nullptr, 10);
  return true;
}

LPVOID COptionNasUI::GetInterface(LPCTSTR name) {
  if (name && std::wstring(name) == L"OptionNas") return this;
  return COptionUI::GetInterface(name);
}

void COptionNasUI::Selected(bool bSelected, bool bTriggerEvent) {
  COptionUI::Selected(bSelected, bTriggerEvent);
  if (auto* tile = dynamic_cast<CContainerUI*>(GetParent()))
    zelt::app::SetVisible(tile->FindSubControl(L"tilelayout.select.frame"), IsSelected());
}

LPVOID CNasTileLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wstring(name) == L"NasTileLayout") return this;
  return CTileLayoutExUI::GetInterface(name);
}

LPVOID CShowNasLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wstring(name) == L"ShowNasLayout") return this;
  return CVerticalLayoutUI::GetInterface(name);
}

void CShowNasLayoutUI::DoInit() { EnsureBuilt(); }

void CShowNasLayoutUI::EnsureBuilt() {
  if (tiles_ || !m_pManager) return;
  tiles_ = dynamic_cast<CNasTileLayoutUI*>(BuildSkin(L"NasTileLayout.xml", m_pManager, this));
}

CNasTileLayoutUI* CShowNasLayoutUI::GetTileLayout() {
  EnsureBuilt();
  return tiles_;
}

void CShowNasLayoutUI::Fill(const std::vector<NasTile>& tiles) {
  CNasTileLayoutUI* view = GetTileLayout();
  if (!view) return;
  view->RemoveAll();
  for (const NasTile& t : tiles) {
    CControlUI* tile = BuildSkin(L"NasTileItem.xml", m_pManager);
    auto* box = dynamic_cast<CContainerUI*>(tile);
    if (!box) {
      delete tile;
      continue;
    }
    std::wstring data = t.name + L"|" + std::to_wstring(t.id);
    std::wstring shown = t.display_name.empty() ? t.name : t.display_name;
    tile->SetName(L"cloud.nas.tile.item");
    tile->SetUserData(data.c_str());
    tile->SetText(shown.c_str());
    tile->SetToolTip(shown.c_str());
    if (CControlUI* name = box->FindSubControl(L"cloud.nas.tile.item.name"))
      name->SetText(shown.c_str());
    if (CControlUI* icon = box->FindSubControl(L"cloud.nas.tile.item.icon")) {
      bool have = !t.icon.empty() && FileExists(t.icon) == 1;
      icon->SetBkImage(have ? (L"file='" + t.icon + L"'").c_str() : L"png\\default_app.png");
    }
    if (CControlUI* menu = box->FindSubControl(L"cloud.nas.tile.item.menu"))
      menu->SetUserData(data.c_str());
    if (auto* button = dynamic_cast<CButtonUI*>(box->FindSubControl(L"button.app.kg"))) {
      button->SetName((L"button.app.kg." + std::to_wstring(t.id)).c_str());
      button->SetUserData(data.c_str());
      button->SetNormalImage(t.open ? L"png\\kg_open.png" : L"png\\kg_close.png");
      button->SetTag(t.open ? 1 : 0);
    }
    view->Add(tile);
  }
}

void RegisterNasControls() {
  RegisterControlClass(L"ShowNasLayout", [] { return new CShowNasLayoutUI(); });
  RegisterControlClass(L"NasTileLayout", [] { return new CNasTileLayoutUI(); });
  RegisterControlClass(L"OptionNas", [] { return new COptionNasUI(); });
}

}  // namespace zelt::app
