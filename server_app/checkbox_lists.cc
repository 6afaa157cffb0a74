#include "server_app/checkbox_lists.h"

#include "client_app/shared/frame_window.h"

namespace zelt::app {

namespace {

bool Is(LPCTSTR name, const wchar_t* what) { return name && std::wstring(name) == what; }

}  // namespace

std::wstring SessionStateText(int state) {
  switch (state) {
    case 1:
      return Tr(L"活动");
    case 2:
      return Tr(L"已连接");
    case 3:
      return Tr(L"空闲");
    case 4:
      return Tr(L"已断开");
    case 0:
      return Tr(L"未知");
    default:
      return Tr(L"未连接");
  }
}

LPVOID CListTextElementExUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"ListTextElementEx")) return this;
  return CListTextElementUI::GetInterface(name);
}

void CListTextElementExUI::SetChecked(bool checked) {
  checked_ = checked;
  SetText(check_column_, checked ? kCheckBoxSelected : kCheckBoxNormal);
}

LPVOID CCloudAppListLayoutUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"CloudAppListLayout")) return this;
  return CListExUI::GetInterface(name);
}

LPVOID CCloudUserListLayoutUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"CloudUserListLayout")) return this;
  return CListExUI::GetInterface(name);
}

CCheckListLayoutUI::CCheckListLayoutUI(const wchar_t* skin, int row_height, int check_column)
    : skin_(skin), row_height_(row_height), check_column_(check_column) {}

void CCheckListLayoutUI::DoInit() { EnsureBuilt(); }

void CCheckListLayoutUI::EnsureBuilt() {
  if (list_ || !m_pManager) return;
  list_ = dynamic_cast<CListUI*>(BuildSkin(skin_, m_pManager, this));
}

CListUI* CCheckListLayoutUI::GetList() {
  EnsureBuilt();
  return list_;
}

CListTextElementExUI* CCheckListLayoutUI::RowAt(int index) {
  CListUI* list = GetList();
  return list ? dynamic_cast<CListTextElementExUI*>(list->GetItemAt(index)) : nullptr;
}

int CCheckListLayoutUI::RowCount() {
  CListUI* list = GetList();
  return list ? list->GetCount() : 0;
}

int CCheckListLayoutUI::CheckedCount() {
  int n = 0;
  for (int i = 0; i < RowCount(); ++i) {
    if (CListTextElementExUI* row = RowAt(i); row && row->IsChecked()) ++n;
  }
  return n;
}

void CCheckListLayoutUI::SelectAll(bool checked) {
  for (int i = 0; i < RowCount(); ++i) {
    if (CListTextElementExUI* row = RowAt(i)) row->SetChecked(checked);
  }
}

std::vector<SelectAppItem> CCheckListLayoutUI::CheckedRows() {
  std::vector<SelectAppItem> out;
  for (int i = 0; i < RowCount(); ++i) {
    CListTextElementExUI* row = RowAt(i);
    if (row && row->IsChecked()) out.push_back({std::wstring(row->GetUserData()), true});
  }
  return out;
}

bool CCheckListLayoutUI::ToggleAt(CControlUI* control, POINT point) {
  auto* row = dynamic_cast<CListTextElementExUI*>(control);
  CListUI* list = GetList();
  if (!row || !list || list->GetItemIndex(row) < 0) return false;
  const RECT& pos = row->GetPos();
  if (!InCheckBox(row, {point.x - pos.left, point.y - pos.top})) return false;
  row->SetChecked(!row->IsChecked());
  return true;
}

bool CCheckListLayoutUI::InCheckBox(CListTextElementExUI*, POINT offset) {
  return offset.x >= kRowCheckBoxLeft && offset.x < kRowCheckBoxLeft + kRowCheckBoxSize &&
         offset.y >= kRowCheckBoxTop && offset.y < kRowCheckBoxTop + kRowCheckBoxSize;
}

CListTextElementExUI* CCheckListLayoutUI::AddRow(const std::wstring& name,
                                                 const std::wstring& row_name,
                                                 const std::vector<std::wstring>& texts) {
  CListUI* list = GetList();
  if (!list) return nullptr;
  auto* row = new CListTextElementExUI(check_column_);
  row->SetName(row_name.c_str());
  row->SetUserData(name.c_str());
  row->SetFixedHeight(row_height_);
  list->Add(row);
  for (size_t i = 0; i < texts.size(); ++i) row->SetText(static_cast<int>(i), texts[i].c_str());
  row->SetChecked(false);
  return row;
}

CCloudFilesLayoutUI::CCloudFilesLayoutUI() : CCheckListLayoutUI(L"CloudListLayout.xml", 42, 0) {}

LPVOID CCloudFilesLayoutUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"CloudFilesLayout")) return this;
  return CCheckListLayoutUI::GetInterface(name);
}

void CCloudFilesLayoutUI::Fill(const std::vector<UserRow>& users) {
  CListUI* list = GetList();
  if (!list) return;
  list->RemoveAll();
  for (const UserRow& u : users) {
    CListTextElementExUI* row =
        AddRow(u.name, L"cloud.files.list.item", {L"", u.name, SessionStateText(u.session_state)});
    // A right click opens the row's menu (log off, disconnect).
    if (row) row->SetContextMenuUsed(true);
  }
}

bool CCloudFilesLayoutUI::InCheckBox(CListTextElementExUI* row, POINT offset) {
  CListUI* list = GetList();
  if (!list || offset.y < 0 || offset.y >= row->GetHeight()) return false;
  const RECT& pos = row->GetPos();
  auto columns = list->GetColumns(pos);
  if (columns.empty()) return false;
  int x = offset.x + pos.left;
  return x >= columns[0].first && x < columns[0].second;
}

CCloudAppsLayoutUI::CCloudAppsLayoutUI() : CCheckListLayoutUI(L"CloudAppListLayout.xml", 52, 1) {}

LPVOID CCloudAppsLayoutUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"CloudAppsLayout")) return this;
  return CCheckListLayoutUI::GetInterface(name);
}

void CCloudAppsLayoutUI::Fill(const std::vector<std::wstring>& app_names) {
  CListUI* list = GetList();
  if (!list) return;
  list->RemoveAll();
  for (const std::wstring& name : app_names)
    AddRow(name, L"cloud.apps.list.item", {L"{i png/default_app_thumb.png}{x 8}" + name});
}

CCloudUsersLayoutUI::CCloudUsersLayoutUI()
    : CCheckListLayoutUI(L"CloudUserListLayout.xml", 52, 1) {}

LPVOID CCloudUsersLayoutUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"CloudUsersLayout")) return this;
  return CCheckListLayoutUI::GetInterface(name);
}

void CCloudUsersLayoutUI::Fill(const std::vector<SelectAppItem>& users) {
  CListUI* list = GetList();
  if (!list) return;
  list->RemoveAll();
  for (const SelectAppItem& u : users) {
    if (CListTextElementExUI* row = AddRow(u.name, L"cloud.users.list.item", {u.name}))
      row->SetChecked(u.checked);
  }
}

void RegisterCheckListControls() {
  RegisterControlClass(L"CloudFilesLayout", [] { return new CCloudFilesLayoutUI(); });
  RegisterControlClass(L"CloudAppsLayout", [] { return new CCloudAppsLayoutUI(); });
  RegisterControlClass(L"CloudUsersLayout", [] { return new CCloudUsersLayoutUI(); });
  RegisterControlClass(L"CloudListLayout", [] { return new CCloudListLayoutUI(); });
  RegisterControlClass(L"CloudAppListLayout", [] { return new CCloudAppListLayoutUI(); });
  RegisterControlClass(L"CloudUserListLayout", [] { return new CCloudUserListLayoutUI(); });
}

}  // namespace zelt::app
