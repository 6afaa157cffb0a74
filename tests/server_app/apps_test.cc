// The applications page and its dialogs offscreen, by control name, against a real zelt-cloudd:
// publishing from a shortcut (the tile with its icon), binding users, renaming, deleting, and
// what a shortcut that cannot be read or a cloud service that is down show.
#include <QFile>

#include "tests/server_app/server_fixture.h"

namespace zelt::test {
namespace {

class AppsTest : public ServerAppTest {
 protected:
  zelt::app::CNasTileLayoutUI* Tiles(CPaintManagerUI& pm) {
    auto* apps =
        dynamic_cast<zelt::app::CShowNasLayoutUI*>(pm.FindControl(L"show.application.layout"));
    return apps ? apps->GetTileLayout() : nullptr;
  }

  std::vector<std::wstring> TileTexts(CPaintManagerUI& pm) {
    std::vector<std::wstring> out;
    zelt::app::CNasTileLayoutUI* tiles = Tiles(pm);
    for (int i = 0; tiles && i < tiles->GetCount(); ++i)
      out.push_back(tiles->GetItemAt(i)->GetText());
    return out;
  }

  // Opens the applications page and waits for the list from the cloud.
  void ShowAppsPage(CPaintManagerUI& pm) {
    Click(pm, L"button.mainnav.applications");
    ASSERT_TRUE(PumpUntil([&] { return !Shown(pm, L"panel.show.apps.loading"); }));
  }

  // Publishes a shortcut through the page's file dialog and waits for the result box.
  void Publish(CPaintManagerUI& pm, const std::wstring& shortcut,
               const std::wstring& result = L"创建应用成功") {
    files_.push_back(shortcut);
    size_t before = modals_.size();
    Click(pm, L"button.add.application");
    ASSERT_TRUE(PumpUntil([&] { return modals_.size() > before; }, std::chrono::seconds(30)));
    EXPECT_EQ(modals_.back().text, result);
  }

  // The bound-user window: waits for its list, lets `act` change the check marks, then saves
  // and waits for the window to close.
  void AnswerBindUsers(std::function<void(WindowImplBase&)> act) {
    Answer([act](WindowImplBase& w) {
      CPaintManagerUI& pm = w.GetPaintManager();
      HWND hwnd = w.GetHWND();
      ASSERT_TRUE(PumpUntil([&] { return Shown(pm, L"panel.show.users"); }));
      act(w);
      Click(pm, L"button.ok");
      ASSERT_TRUE(PumpUntil([&] { return CWindowWnd::FromHandle(hwnd) == nullptr; }));
    });
  }

  std::string BoundUsers(const std::string& app) {
    return Curl("/zelt/rds/app/config/getAppBindUserList?groupName=g&appName=" + app);
  }
};

zelt::app::CCloudUsersLayoutUI* UsersOf(CPaintManagerUI& pm) {
  return dynamic_cast<zelt::app::CCloudUsersLayoutUI*>(pm.FindControl(L"cloud.users.layout"));
}

bool IsChecked(CPaintManagerUI& pm, const wchar_t* name) {
  auto* box = dynamic_cast<COptionUI*>(pm.FindControl(name));
  return box && box->IsSelected();
}

TEST_F(AppsTest, PublishBindRenameAndDelete) {
  StartCloud();
  SessionAs(L"g", L"a");
  for (const wchar_t* name : {L"g001", L"g002", L"g003"}) MakeUser(name);
  CPaintManagerUI& pm = OpenMain();
  ShowAppsPage(pm);
  EXPECT_TRUE(Shown(pm, L"panel.show.apps.empty"));
  EXPECT_TRUE(modals_.empty());

  // Publish: the tile shows the shortcut's name and its own icon.
  Publish(pm, MakeShortcut(L"Notes"));
  EXPECT_EQ(dialog_titles_.back(), L"请选择要创建的应用");
  EXPECT_TRUE(Shown(pm, L"panel.show.apps"));
  ASSERT_EQ(TileTexts(pm), (std::vector<std::wstring>{L"Notes"}));
  auto* tile = dynamic_cast<CContainerUI*>(Tiles(pm)->GetItemAt(0));
  std::wstring data = tile->GetUserData();
  ASSERT_EQ(data.rfind(L"Notes|", 0), 0u) << ws2s(data);
  std::wstring id = data.substr(6);
  std::wstring icon_file = zelt::common::ProgramDataFolder() + L"/" + id + L".ico";
  EXPECT_EQ(std::wstring(tile->FindSubControl(L"cloud.nas.tile.item.icon")->GetBkImage()),
            L"file='" + icon_file + L"'");
  EXPECT_FALSE(QPixmap(QString::fromStdWString(icon_file)).isNull());
  EXPECT_EQ(std::wstring(tile->FindSubControl(L"button.setting.auth")->GetUserData()), data);

  // Bind two users.
  AnswerBindUsers([](WindowImplBase& w) {
    CPaintManagerUI& dlg = w.GetPaintManager();
    EXPECT_EQ(RowNames(UsersOf(dlg)), (std::vector<std::wstring>{L"g001", L"g002", L"g003"}));
    EXPECT_FALSE(IsChecked(dlg, L"checkbox.selected.all"));
    ClickRowBox(dlg, UsersOf(dlg), L"g001");
    ClickRowBox(dlg, UsersOf(dlg), L"g003");
    EXPECT_EQ(UsersOf(dlg)->CheckedCount(), 2);
  });
  Click(pm, L"button.setting.auth");
  EXPECT_EQ(modals_.back().title, L"权限设置");
  std::string bound = BoundUsers("Notes");
  EXPECT_NE(bound.find("\"g001\""), std::string::npos) << bound;
  EXPECT_NE(bound.find("\"g003\""), std::string::npos) << bound;
  EXPECT_EQ(bound.find("\"g002\""), std::string::npos) << bound;

  // The window shows the bindings again; checking the last row checks "select all".
  AnswerBindUsers([](WindowImplBase& w) {
    CPaintManagerUI& dlg = w.GetPaintManager();
    EXPECT_TRUE(UsersOf(dlg)->RowAt(0)->IsChecked());
    EXPECT_FALSE(UsersOf(dlg)->RowAt(1)->IsChecked());
    EXPECT_TRUE(UsersOf(dlg)->RowAt(2)->IsChecked());
    ClickRowBox(dlg, UsersOf(dlg), L"g002");
    EXPECT_TRUE(IsChecked(dlg, L"checkbox.selected.all"));
    // "Select all" unchecks every row: saving then unbinds everyone.
    Click(dlg, L"checkbox.selected.all");
    EXPECT_EQ(UsersOf(dlg)->CheckedCount(), 0);
    EXPECT_FALSE(IsChecked(dlg, L"checkbox.selected.all"));
  });
  Click(pm, L"button.setting.auth");
  bound = BoundUsers("Notes");
  EXPECT_EQ(bound.find("\"g00"), std::string::npos) << bound;

  // Rename: the checks, then a name the tile takes after both answers of the service.
  Answer([](WindowImplBase& w) {
    CPaintManagerUI& dlg = w.GetPaintManager();
    HWND hwnd = w.GetHWND();
    EXPECT_EQ(TextOf(dlg, L"edit.rename"), L"Notes");
    for (auto [name, error] : {std::pair<std::wstring, std::wstring>{L"   ", L"应用名称不能为空"},
                               {L"123456789012345678901", L"应用名称长度不能超过20个字符"}}) {
      TypeInto(dlg, L"edit.rename", name);
      Click(dlg, L"button.ok");
      EXPECT_TRUE(Shown(dlg, L"label.err.msg"));
      EXPECT_EQ(TextOf(dlg, L"label.err.msg"), error);
      EXPECT_NE(CWindowWnd::FromHandle(hwnd), nullptr);
    }
    TypeInto(dlg, L"edit.rename", L"  笔记 Notes 2026 abcdef ");  // 20 without the blanks
    Click(dlg, L"button.ok");
  });
  Click(pm, L"button.modify.name");
  ASSERT_TRUE(PumpUntil([&] {
    return TileTexts(pm) == std::vector<std::wstring>{L"笔记 Notes 2026 abcdef"};
  })) << ws2s(TileTexts(pm).empty() ? L"" : TileTexts(pm)[0]);
  Pump(20);
  EXPECT_EQ(modals_.back().title, L"");  // the rename window; no failure box after it

  // Delete: nothing checked keeps the window, then the checked application goes.
  Answer([this](WindowImplBase& w) {
    CPaintManagerUI& dlg = w.GetPaintManager();
    auto* apps =
        dynamic_cast<zelt::app::CCloudAppsLayoutUI*>(dlg.FindControl(L"cloud.apps.layout"));
    EXPECT_EQ(RowNames(apps), (std::vector<std::wstring>{L"Notes"}));
    size_t before = modals_.size();
    Click(dlg, L"button.ok");
    ASSERT_EQ(modals_.size(), before + 1);
    EXPECT_EQ(modals_.back().text, L"请先选择要删除的应用");
    ClickRowBox(dlg, apps, L"Notes");
    EXPECT_EQ(apps->CheckedCount(), 1);
    Click(dlg, L"button.ok");
  });
  Click(pm, L"button.del.application");
  ASSERT_TRUE(PumpUntil([&] { return Shown(pm, L"panel.show.apps.empty"); }));
  EXPECT_TRUE(TileTexts(pm).empty());
  EXPECT_FALSE(QFile::exists(QString::fromStdWString(icon_file)));
  std::string list = Curl("/zelt/rds/app/config/getAppList?groupName=g");
  EXPECT_EQ(list.find("Notes"), std::string::npos) << list;
}

TEST_F(AppsTest, BadShortcutAndServiceDownShowTheirTexts) {
  PointCloudAtNothing();
  SessionAs(L"g", L"a");
  MakeUser(L"g001");
  CPaintManagerUI& pm = OpenMain();
  ShowAppsPage(pm);
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, L"获取应用列表失败 [code:-1]");
  EXPECT_TRUE(Shown(pm, L"panel.show.apps.empty"));

  const std::string dir = MakeTempDir("bad");
  WriteFile(dir + "/Broken.lnk", std::string("L\0\0\0garbage", 11));
  files_ = {s2ws(dir + "/Broken.lnk")};
  Click(pm, L"button.add.application");
  ASSERT_EQ(modals_.size(), 2u);
  EXPECT_EQ(modals_[1].text, L"解析快捷方式文件失败");

  // A good shortcut whose upload cannot reach the service.
  Publish(pm, MakeShortcut(L"Viewer"), L"上传应用配置文件失败");
  EXPECT_EQ(modals_.back().headline, L"错误！");

  // The other pages go on working.
  Click(pm, L"button.mainnav.users");
  EXPECT_EQ(RowNames(UserList(pm)), (std::vector<std::wstring>{L"g001"}));
}

}  // namespace
}  // namespace zelt::test
