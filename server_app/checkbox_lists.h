// The server's check-box lists: the local users of the main window ("CloudFilesLayout", list
// "cloud.files.list"), the published applications of the delete window ("CloudAppsLayout",
// list "cloud.apps.list") and the users of the bound-user window ("CloudUsersLayout", list
// "cloud.users.list"). Each container builds its list from a skin file and fills it with rows
// of text that carry a checked flag and draw a check box in one column; a click inside that box
// toggles the row. Window thread only; rows belong to their list and are rebuilt by each fill.
#pragma once

#include <string>
#include <vector>

#include "client_app/shared/frame_window.h"

namespace zelt::app {

// A checked row as the lists report it: the row's name and its flag.
struct SelectAppItem {
  std::wstring name;
  bool checked = false;
};

inline constexpr const wchar_t* kCheckBoxNormal = L"{i checkbox.normal.png}";
inline constexpr const wchar_t* kCheckBoxSelected = L"{i checkbox.selected.png}";

// A text row with a checked flag; column `check_column` shows the check box image. The row's
// user data is its name.
class CListTextElementExUI : public CListTextElementUI {
 public:
  explicit CListTextElementExUI(int check_column) : check_column_(check_column) {}
  LPCTSTR GetClass() const override { return L"ListTextElementExUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;

  bool IsChecked() const { return checked_; }
  void SetChecked(bool checked);
  int check_column() const { return check_column_; }

 private:
  int check_column_;
  bool checked_ = false;
};

// The list views inside the three containers (smooth wheel scrolling): the shared
// CCloudListLayoutUI and these two.
class CCloudAppListLayoutUI : public CListExUI {
 public:
  LPCTSTR GetClass() const override { return L"CloudAppListLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
};
class CCloudUserListLayoutUI : public CListExUI {
 public:
  LPCTSTR GetClass() const override { return L"CloudUserListLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
};

// What the three containers share: the list built from a skin, rows with check boxes, select
// all or none, the checked rows and the counts.
class CCheckListLayoutUI : public CVerticalLayoutUI {
 public:
  void DoInit() override;

  CListUI* GetList();
  int RowCount();
  int CheckedCount();
  // Every row's flag and image.
  void SelectAll(bool checked);
  // The rows that are checked, in list order.
  std::vector<SelectAppItem> CheckedRows();
  // The row under a click: true when the point (window coordinates) lies in its check box,
  // which then toggles.
  bool ToggleAt(CControlUI* row, POINT point);
  CListTextElementExUI* RowAt(int index);

 protected:
  // skin: the list's skin file; list_class: the class it names.
  CCheckListLayoutUI(const wchar_t* skin, int row_height, int check_column);
  // Makes a row, fills its columns and adds it; the caller sets the flag.
  CListTextElementExUI* AddRow(const std::wstring& name, const std::wstring& row_name,
                               const std::vector<std::wstring>& texts);
  // Whether a point relative to the row's top-left corner lies in the row's check box.
  virtual bool InCheckBox(CListTextElementExUI* row, POINT offset);

 private:
  void EnsureBuilt();
  const wchar_t* skin_;
  int row_height_;
  int check_column_;
  CListUI* list_ = nullptr;  // owned by this container
};

// One row of the user list.
struct UserRow {
  std::wstring name;
  int session_state = -1;  // GetActiveUserStatus
};

// "CloudFilesLayout": rows "cloud.files.list.item", 42 high; column 0 the check box, column 1
// the user name, column 2 the session state. The whole first column is the check box.
class CCloudFilesLayoutUI : public CCheckListLayoutUI {
 public:
  CCloudFilesLayoutUI();
  LPCTSTR GetClass() const override { return L"CloudFilesLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void Fill(const std::vector<UserRow>& users);

 protected:
  bool InCheckBox(CListTextElementExUI* row, POINT offset) override;
};

// "CloudAppsLayout": rows "cloud.apps.list.item", 52 high; column 0 the application, column 1
// the check box.
class CCloudAppsLayoutUI : public CCheckListLayoutUI {
 public:
  CCloudAppsLayoutUI();
  LPCTSTR GetClass() const override { return L"CloudAppsLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void Fill(const std::vector<std::wstring>& app_names);
};

// "CloudUsersLayout": rows "cloud.users.list.item", 52 high; column 0 the user name, column 1
// the check box, checked as given.
class CCloudUsersLayoutUI : public CCheckListLayoutUI {
 public:
  CCloudUsersLayoutUI();
  LPCTSTR GetClass() const override { return L"CloudUsersLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void Fill(const std::vector<SelectAppItem>& users);
};

// The text of a session state (GetActiveUserStatus) in the user list.
std::wstring SessionStateText(int state);

// The check box of a dialog row: a 20 x 20 square 258 pixels right of and 17 below the row's
// top-left corner.
inline constexpr int kRowCheckBoxLeft = 258;
inline constexpr int kRowCheckBoxTop = 17;
inline constexpr int kRowCheckBoxSize = 20;

// Registers the six classes with the window factory.
void RegisterCheckListControls();

}  // namespace zelt::app
