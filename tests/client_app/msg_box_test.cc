// The message boxes: which buttons each mode and value shows, what each button closes with, the
// restart request 2531 to the parent, the success and error faces of MsgBox2, the about box
// with the version.
#include <QWidget>

#include "tests/client_app/dialog_fixture.h"

namespace zelt::test {
namespace {

using zelt::app::kMsgRestartNow;

// Shown on screen: the control and every container above it (a tab shows one page only).
bool OnScreen(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  return c && c->GetWidget() && c->GetWidget()->isVisible();
}

class MsgBoxTest : public DialogTest {};

TEST_F(MsgBoxTest, ModesAndValuesChooseTheButtons) {
  struct Case {
    int mode, value;
    const wchar_t* click;
    bool ok, yes_no, restart;
    UINT code;
    bool asks_restart;
  } cases[] = {
      {0, 0, L"button.msgbox.ok", true, false, false, IDOK, false},
      {1, 0, L"button.msgbox.yes", false, true, false, IDOK, false},
      {1, 0, L"button.msgbox.no", false, true, false, IDCANCEL, false},
      {1, 1, L"button.msgbox.restart.now", false, false, true, IDOK, true},
      {1, 2, L"button.msgbox.restart.now", false, false, true, IDOK, true},
      {1, 1, L"button.msgbox.restart.later", false, false, true, IDCANCEL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.value << " " << ws2s(c.click));
    size_t restarts = owner_.Count(kMsgRestartNow);
    UINT code = RunDialog(
        [&] {
          return zelt::app::ShowMessageBox(owner_.hwnd(), L"重启后设置生效", c.mode, c.value);
        },
        [&](CWindowWnd&, CPaintManagerUI& pm) {
          EXPECT_EQ(TextOf(pm, L"Text.Msg"), L"重启后设置生效");
          EXPECT_EQ(OnScreen(pm, L"button.msgbox.ok"), c.ok);
          EXPECT_EQ(OnScreen(pm, L"button.msgbox.yes"), c.yes_no);
          EXPECT_EQ(OnScreen(pm, L"button.msgbox.restart.now"), c.restart);
          EXPECT_FALSE(OnScreen(pm, L"panel.show.order.button"));
          Click(pm, c.click);
        });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(owner_.Count(kMsgRestartNow) - restarts, c.asks_restart ? 1u : 0u);
  }
}

TEST_F(MsgBoxTest, SuccessAndErrorFacesAndTheAboutBox) {
  struct Case {
    int value;
    const wchar_t *headline, *icon;
    DWORD colour;
  } cases[] = {
      {1, L"操作成功！", L"png\\succ.png", zelt::app::kColorPairOk},
      {0, L"错误！", L"png\\err.png", zelt::app::kColorPairFailed},
  };
  for (const Case& c : cases) {
    UINT code = RunDialog(
        [&] { return zelt::app::ShowErrorBox(owner_.hwnd(), L"清理缓存数据失败", c.value); },
        [&](CWindowWnd&, CPaintManagerUI& pm) {
          EXPECT_EQ(TextOf(pm, L"label.show.tip"), c.headline);
          EXPECT_EQ(static_cast<CLabelUI*>(pm.FindControl(L"label.show.tip"))->GetTextColor(),
                    c.colour);
          EXPECT_EQ(std::wstring(pm.FindControl(L"button.show.tip.icon")->GetBkImage()), c.icon);
          EXPECT_EQ(TextOf(pm, L"Text.Msg"), L"清理缓存数据失败");
          Click(pm, L"button.msgbox.ok");
        });
    EXPECT_EQ(code, static_cast<UINT>(IDOK));
  }
  // The about box names the build's version, in the interface language.
  for (const wchar_t* version : {L"版本 ", L"Version "}) {
    CPaintManagerUI::SetLang(version[0] == L'V' ? L"en" : L"zh_cn");
    UINT code =
        RunDialog([&] { return zelt::app::ShowAboutBox(owner_.hwnd(), L"关于本程序"); },
                  [&](CWindowWnd&, CPaintManagerUI& pm) {
                    EXPECT_EQ(TextOf(pm, L"Text.Msg"), L"关于本程序");
                    EXPECT_EQ(TextOf(pm, L"label.about.version"), version + s2ws(ZELT_VERSION));
                    EXPECT_TRUE(OnScreen(pm, L"label.about.version"));
                    EXPECT_TRUE(OnScreen(pm, L"button.msgbox.ok"));
                    Click(pm, L"button.msgbox.ok");
                  });
    EXPECT_EQ(code, static_cast<UINT>(IDOK));
  }
  CPaintManagerUI::SetLang(L"zh_cn");
  EXPECT_EQ(owner_.Count(kMsgRestartNow), 0u);
}

}  // namespace
}  // namespace zelt::test
