// The users page and the add-user window offscreen, by control name, on the recorded account
// backend with a real zelt-cloudd: the name checks, adding one user, importing a file, deleting
// the checked users (the machine's own accounts stay), the row menu.
#include "tests/server_app/server_fixture.h"

namespace zelt::test {
namespace {

class UsersTest : public ServerAppTest {
 protected:
  // The add-user window: types `name`, presses OK and reports what the window showed; closes
  // the window when it stayed open.
  void AnswerAddUser(const std::wstring& name, std::wstring* error, bool* closed) {
    Answer([=](WindowImplBase& w) {
      CPaintManagerUI& pm = w.GetPaintManager();
      HWND hwnd = w.GetHWND();
      TypeInto(pm, L"edit.add.user.name", name);
      Click(pm, L"button.ok");
      Pump();
      *closed = CWindowWnd::FromHandle(hwnd) == nullptr;
      if (*closed) return;
      *error = Shown(pm, L"label.err.msg") ? TextOf(pm, L"label.err.msg") : L"";
      EXPECT_TRUE(pm.FindControl(L"button.ok")->IsEnabled());
      EXPECT_FALSE(Shown(pm, L"panel.loading"));
      Click(pm, L"button.cancel");
    });
  }
};

TEST_F(UsersTest, AddUserChecksTheNameThenCreatesTheAccount) {
  StartCloud();
  SessionAs(L"g", L"a");
  MakeUser(L"g-taken", false);  // an account the machine has already
  CPaintManagerUI& pm = OpenMain();
  struct Case {
    std::wstring name;
    std::wstring error;
  } cases[] = {
      {L"g2345678901234567", L"用户名最长不超过16位"},
      {L"abc001", L"格式错误，用户名必须以组名开头[示例: g001]"},
      {L"G001", L"格式错误，用户名必须以组名开头[示例: g001]"},
      {L"g 01", L"用户名不能包含空格或引号"},
      {L"g\"01", L"用户名不能包含空格或引号"},
      {L"g'01", L"用户名不能包含空格或引号"},
      {L"g-taken", L"当前用户已存在"},
  };
  for (const Case& c : cases) {
    std::wstring error;
    bool closed = false;
    AnswerAddUser(c.name, &error, &closed);
    Click(pm, L"button.add.user");
    ASSERT_EQ(modals_.back().title, L"添加用户");
    EXPECT_FALSE(closed) << ws2s(c.name);
    EXPECT_EQ(error, c.error) << ws2s(c.name);
  }
  // Sixteen characters beginning with the group pass.
  std::wstring error;
  bool closed = false;
  AnswerAddUser(L"g234567890123456", &error, &closed);
  Click(pm, L"button.add.user");
  EXPECT_TRUE(closed) << ws2s(error);
  // The existing account was put into the Remote Desktop group but got no row.
  EXPECT_EQ(session_->GetUsersFromDB(), (std::vector<std::wstring>{L"g234567890123456"}));

  // Control characters and "~" never reach the edit.
  AnswerAddUser(L"g\t00~1", &error, &closed);
  Click(pm, L"button.add.user");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Contains(LocalAccounts(), L"g001"));
  EXPECT_EQ(RowNames(UserList(pm)), (std::vector<std::wstring>{L"g001", L"g234567890123456"}));
  EXPECT_EQ(TextOf(pm, L"item.select.count"), L"用户总数 2，已选中 0");
  // The account's password follows the shared rule, so a client can log on with it.
  std::wstring password;
  ASSERT_TRUE(zelt::common::DeriveRdpPassword(L"g", L"g001", &password));
  bool existed = false;
  EXPECT_TRUE(AddUser(nullptr, L"g001", password, existed));
  EXPECT_TRUE(existed);
}

TEST_F(UsersTest, ImportReadsAFileOfNames) {
  StartCloud();
  SessionAs(L"g", L"a");
  CPaintManagerUI& pm = OpenMain();
  const std::string dir = MakeTempDir("import");
  WriteFile(dir + "/empty.txt", "");
  WriteFile(dir + "/users.txt", "g101\n\ng102\ng103\n");
  WriteFile(dir + "/bad.txt", "g/104\ng:105\n");
  files_ = {s2ws(dir + "/empty.txt"), s2ws(dir + "/users.txt"), s2ws(dir + "/bad.txt")};

  Click(pm, L"button.import.user");
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, L"文件内容为空");
  EXPECT_EQ(dialog_titles_.back(), L"请选择要导入的文本文件");

  Click(pm, L"button.import.user");
  EXPECT_EQ(TextOf(pm, L"label.show.user.msg"), L"正在批量导入用户，请稍等...");
  ASSERT_TRUE(PumpUntil([&] { return UserList(pm)->RowCount() == 3; }));
  EXPECT_TRUE(Shown(pm, L"panel.show.users"));
  EXPECT_EQ(modals_.size(), 1u);  // no failure box
  EXPECT_EQ(TextOf(pm, L"item.select.count"), L"用户总数 3，已选中 0");
  for (const wchar_t* name : {L"g101", L"g102", L"g103"})
    EXPECT_TRUE(Contains(LocalAccounts(), name)) << ws2s(name);

  // A file of names no account can have: nothing is made, and the page says so.
  Click(pm, L"button.import.user");
  ASSERT_TRUE(PumpUntil([&] { return modals_.size() == 2; }));
  EXPECT_EQ(modals_[1].text, L"批量导入用户失败");
  EXPECT_EQ(UserList(pm)->RowCount(), 3);

  // A cancelled dialog does nothing.
  Click(pm, L"button.import.user");
  EXPECT_EQ(modals_.size(), 2u);
}

TEST_F(UsersTest, DeleteRemovesTheCheckedAccountsThisSystemMade) {
  StartCloud();
  SessionAs(L"g", L"a");
  for (const wchar_t* name : {L"g001", L"g002", L"g003"}) MakeUser(name);
  CPaintManagerUI& pm = OpenMain();

  Click(pm, L"button.del.user");
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, L"请先选择要删除的用户");

  ClickRowBox(pm, UserList(pm), L"g001", true);
  ClickRowBox(pm, UserList(pm), L"g003", true);
  EXPECT_EQ(TextOf(pm, L"item.select.count"), L"用户总数 3，已选中 2");
  // g003's row leaves the database behind the window's back: its account is not one this
  // system will delete any more.
  ASSERT_TRUE(session_->DeleteUser(L"g003"));
  Click(pm, L"button.del.user");
  EXPECT_EQ(RowNames(UserList(pm)), (std::vector<std::wstring>{L"g002"}));
  std::vector<std::wstring> local = LocalAccounts();
  EXPECT_FALSE(Contains(local, L"g001"));
  EXPECT_TRUE(Contains(local, L"g002"));
  EXPECT_TRUE(Contains(local, L"g003"));
  // The cloud's answer arrives later; a success shows nothing.
  Pump(50);
  EXPECT_EQ(modals_.size(), 1u);
}

TEST_F(UsersTest, CloudFailureOfTheDeletionIsShownAndTheListStays) {
  PointCloudAtNothing();
  SessionAs(L"g", L"a");
  MakeUser(L"g001");
  MakeUser(L"g002");
  CPaintManagerUI& pm = OpenMain();
  ClickRowBox(pm, UserList(pm), L"g001", true);
  Click(pm, L"button.del.user");
  ASSERT_TRUE(PumpUntil([&] { return !modals_.empty(); }));
  EXPECT_EQ(modals_[0].text, L"删除用户失败 [code:-1]");
  EXPECT_EQ(RowNames(UserList(pm)), (std::vector<std::wstring>{L"g002"}));
}

TEST_F(UsersTest, RowMenuOffersLogoffAndDisconnect) {
  SessionAs(L"g", L"a");
  MakeUser(L"g001");
  CPaintManagerUI& pm = OpenMain();
  CControlUI* row = UserList(pm)->RowAt(0);
  pm.UpdateLayout();
  Pump(1);
  ASSERT_TRUE(SimulateClick(row, true));
  ASSERT_TRUE(PumpUntil([] { return CMenuWnd::GetActiveMenu() != nullptr; }));
  CPaintManagerUI& menu = CMenuWnd::GetActiveMenu()->GetPaintManager();
  ASSERT_NE(menu.FindControl(L"menu.user.logout"), nullptr);
  ASSERT_NE(menu.FindControl(L"menu.user.disconnect"), nullptr);
  // Without a session of g001 there is nothing to end; the list stays as it was.
  Click(menu, L"menu.user.logout");
  ASSERT_TRUE(PumpUntil([] { return CMenuWnd::GetActiveMenu() == nullptr; }));
  Pump();
  EXPECT_EQ(RowNames(UserList(pm)), (std::vector<std::wstring>{L"g001"}));
  EXPECT_EQ(UserList(pm)->RowAt(0)->GetText(2), L"未连接");
}

}  // namespace
}  // namespace zelt::test
