// Windows on the test skin: finding controls, notifications with their senders, timers,
// modal loops, and window messages from worker threads.

#include <QComboBox>
#include <QMouseEvent>
#include <QTimer>
#include <atomic>
#include <thread>

#include "tests/toolkit/toolkit_fixture.h"

namespace zelt::test {
namespace {

TEST_F(ToolkitTest, FindsControlsByNameAndClassAndLocalizesText) {
  RecordingWindow w;
  w.Open();
  CPaintManagerUI& pm = w.GetPaintManager();
  EXPECT_EQ(pm.GetPaintWindow(), w.GetHWND());
  EXPECT_TRUE(IsWindow(w.GetHWND()));
  EXPECT_EQ(pm.GetRoot(), w.Find(L"root"));
  for (const wchar_t* name : {L"button.login", L"edit.login.username", L"combo.tunnel.proxy",
                              L"cloud.tunnel.list", L"button.kg.tunnel.8", L"slider.speed"}) {
    CControlUI* c = w.Find(name);
    ASSERT_NE(c, nullptr) << QString::fromWCharArray(name).toStdString();
    EXPECT_EQ(c->GetName(), name);
  }
  EXPECT_EQ(w.Find(L"no.such.control"), nullptr);
  EXPECT_EQ(pm.FindSubControlByClass(nullptr, L"EditUI", 1), w.Find(L"edit.login.password"));
  EXPECT_EQ(
      pm.FindSubControlsByClass(w.Find(L"cloud.tunnel.list"), L"ListContainerElementUI").size(),
      2u);
  EXPECT_EQ(w.Find(L"label.title")->GetText(), L"工具包测试");
  EXPECT_EQ(static_cast<CEditUI*>(w.Find(L"edit.login.username"))->GetLineEdit()->placeholderText(),
            QString::fromStdWString(L"工具包测试"));
  EXPECT_EQ(w.Find(L"button.kg.tunnel.8")->GetTag(), 1u);
  EXPECT_EQ(w.Find(L"combo.tunnel.proxy")->GetUserData(), L"0");  // first item shows
  // The skin size and fixed sizes are honoured.
  EXPECT_EQ(w.GetHostWidget()->width(), 460);
  EXPECT_EQ(w.Find(L"edit.login.username")->GetWidth(), 170);
  EXPECT_EQ(w.Find(L"panel.caption")->GetHeight(), 36);
}

TEST_F(ToolkitTest, LanguageTablesGiveStringsById) {
  struct Case {
    const wchar_t* lang;
    const wchar_t* id;
    const wchar_t* text;
  } cases[] = {
      {L"zh_cn", L"ID_TEXT_PRODUCTMSG", L"云舟通客户端"},
      {L"en", L"ID_TEXT_PRODUCTMSG", L"ZELT-RDS client"},
      {L"en", L"ID_TITLE", L"Toolkit test"},
      {L"en", L"ID_UNKNOWN", L"ID_UNKNOWN"},
  };
  for (const Case& c : cases) {
    CPaintManagerUI::SetLang(c.lang);
    EXPECT_EQ(CPaintManagerUI::GetString(c.id), c.text);
  }
}

TEST_F(ToolkitTest, ClickByNameReachesNotifyAndOnClick) {
  RecordingWindow w;
  w.Open();
  ASSERT_TRUE(SimulateClick(w.Find(L"button.login")));
  EXPECT_TRUE(w.Saw(L"click", L"button.login"));
  ASSERT_EQ(w.clicks.size(), 1u);
  EXPECT_EQ(w.clicks[0], L"button.login");
  // A disabled or hidden button gives no click.
  w.Find(L"button.login")->SetEnabled(false);
  EXPECT_FALSE(SimulateClick(w.Find(L"button.login")));
  EXPECT_EQ(w.clicks.size(), 1u);
}

TEST_F(ToolkitTest, OptionsToggleAfterTheClickAndGroupsStayExclusive) {
  RecordingWindow w;
  w.Open();
  auto* check = static_cast<COptionUI*>(w.Find(L"checkbox.remember.password"));
  ASSERT_FALSE(check->IsSelected());
  SimulateClick(check);
  ASSERT_GE(w.notes.size(), 2u);
  // "click" arrives before the state changes, then "selectchanged".
  EXPECT_EQ(w.notes[w.notes.size() - 2].type, L"click");
  EXPECT_EQ(w.notes.back().type, L"selectchanged");
  EXPECT_EQ(w.notes.back().sender, L"checkbox.remember.password");
  EXPECT_TRUE(check->IsSelected());
  SimulateClick(check);
  EXPECT_FALSE(check->IsSelected());

  auto* one = static_cast<COptionUI*>(w.Find(L"tab.one"));
  auto* two = static_cast<COptionUI*>(w.Find(L"tab.two"));
  EXPECT_TRUE(one->IsSelected());
  SimulateClick(two);
  EXPECT_TRUE(two->IsSelected());
  EXPECT_FALSE(one->IsSelected());
  SimulateClick(two);  // a group option stays selected
  EXPECT_TRUE(two->IsSelected());
}

TEST_F(ToolkitTest, EditsReportTypingAndReturnAndKeepTheirModes) {
  RecordingWindow w;
  w.Open();
  auto* user = static_cast<CEditUI*>(w.Find(L"edit.login.username"));
  auto* pwd = static_cast<CEditUI*>(w.Find(L"edit.login.password"));
  TypeText(user, QStringLiteral("ab"));
  EXPECT_TRUE(w.Saw(L"textchanged", L"edit.login.username"));
  EXPECT_EQ(user->GetText(), L"ab");
  size_t before = w.notes.size();
  user->SetText(L"12a3b");  // programmatic changes are not typing
  EXPECT_EQ(w.notes.size(), before);
  TypeKey(user->GetLineEdit(), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_TRUE(w.Saw(L"return", L"edit.login.username"));

  EXPECT_TRUE(pwd->IsPasswordMode());
  pwd->SetPasswordMode(false);
  EXPECT_FALSE(pwd->IsPasswordMode());
  EXPECT_EQ(user->GetMaxChar(), 16u);
  user->SetText(L"0123456789abcdefXYZ");
  EXPECT_EQ(user->GetText(), L"0123456789abcdef");
  user->SetSel(2, 5);
  EXPECT_EQ(user->GetSelText(), L"234");
  user->SetSel(-1, -1);
  EXPECT_EQ(user->GetCaretPos(), 16);

  pwd->SetFocus();
  Pump();
  EXPECT_TRUE(w.Saw(L"setfocus", L"edit.login.password"));
  user->SetFocus();
  Pump();
  EXPECT_TRUE(w.Saw(L"killfocus", L"edit.login.password"));
}

TEST_F(ToolkitTest, ListRowsComboAndTileRaiseTheirNotifications) {
  RecordingWindow w;
  w.Open();
  auto* list = static_cast<CListUI*>(w.Find(L"cloud.tunnel.list"));
  ASSERT_NE(list, nullptr);
  SimulateClick(w.Find(L"label.row1"));  // a click on a row's label selects the row
  EXPECT_TRUE(w.Saw(L"itemclick", L"cloud.tunnel.list.item"));
  EXPECT_TRUE(w.Saw(L"itemselect", L"cloud.tunnel.list"));
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_EQ(list->GetItemAt(1)->GetUserData(), L"8");
  EXPECT_EQ(w.notes.back().wparam, 1u);

  QWidget* row = list->GetItemAt(0)->GetWidget();
  QPointF mid(row->width() / 2.0, row->height() / 2.0);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, mid, row->mapToGlobal(mid), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(row, &dbl);
  EXPECT_TRUE(w.Saw(L"itemdbclick", L"cloud.tunnel.list.item"));
  EXPECT_TRUE(w.Saw(L"itemactivate", L"cloud.tunnel.list.item"));

  QWidget* btn = w.Find(L"button.login")->GetWidget();
  QPointF bmid(btn->width() / 2.0, btn->height() / 2.0);
  QMouseEvent bdbl(QEvent::MouseButtonDblClick, bmid, btn->mapToGlobal(bmid), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(btn, &bdbl);
  EXPECT_TRUE(w.Saw(L"dbclick", L"button.login"));

  auto* combo = static_cast<CComboUI*>(w.Find(L"combo.tunnel.proxy"));
  emit combo->GetComboBox()->activated(1);  // the user picks the second item
  EXPECT_TRUE(w.Saw(L"itemselect", L"combo.tunnel.proxy"));
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(combo->GetUserData(), L"1");
  EXPECT_EQ(combo->GetText(), L"HTTP代理连接");

  auto* tabs = static_cast<CTabLayoutUI*>(w.Find(L"tab.layout"));
  tabs->SelectItem(1);
  Pump();
  EXPECT_FALSE(list->IsVisible());
  SimulateClick(w.Find(L"cloud.nas.tile.item"), true);
  EXPECT_TRUE(w.Saw(L"menu", L"cloud.nas.tile.item"));

  SimulateClick(w.Find(L"link.help"));
  EXPECT_TRUE(w.Saw(L"link", L"link.help"));
  EXPECT_EQ(static_cast<CLabelUI*>(w.Find(L"link.help"))->GetLink(), L"https://example.com/help");

  SimulateWheel(w.Find(L"slider.speed"), 1);
  EXPECT_TRUE(w.Saw(L"valuechanged", L"slider.speed"));
  EXPECT_EQ(static_cast<CSliderUI*>(w.Find(L"slider.speed"))->GetValue(), 41);
}

TEST_F(ToolkitTest, TimersArriveAsTimerNotificationsUntilKilled) {
  RecordingWindow w;
  w.Open();
  CControlUI* tabs = w.Find(L"tab.layout");
  CPaintManagerUI& pm = w.GetPaintManager();
  ASSERT_TRUE(pm.SetTimer(tabs, 1000, 10));
  auto ticks = [&] {
    int n = 0;
    for (auto& note : w.notes)
      if (note.type == L"timer" && note.sender == L"tab.layout" && note.wparam == 1000) ++n;
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return ticks() >= 2; }));
  EXPECT_TRUE(pm.KillTimer(tabs, 1000));
  int seen = ticks();
  Pump(10);
  EXPECT_EQ(ticks(), seen);
}

TEST_F(ToolkitTest, ShowModalReturnsTheCodeGivenToClose) {
  RecordingWindow owner;
  owner.Open();
  struct Case {
    const char* how;
    std::function<void()> arrange;
    UINT expected;
  } cases[] = {
      {"next answer", [] { CWindowWnd::PushModalAnswer(3); }, 3},
      {"Close from a hook", [] { CWindowWnd::SetModalHook([](CWindowWnd& w) { w.Close(7); }); }, 7},
      {"close button clicked",
       [] {
         CWindowWnd::SetModalHook([](CWindowWnd& w) {
           auto& r = static_cast<RecordingWindow&>(w);
           SimulateClick(r.Find(L"button.window.close"));
         });
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    CWindowWnd::SetModalHook(nullptr);
    c.arrange();
    RecordingWindow dialog;
    dialog.Create(owner.GetHWND(), L"dialog", 0, 0);
    dialog.CenterWindow();
    EXPECT_EQ(dialog.ShowModal(), c.expected);
    EXPECT_TRUE(dialog.inited);  // "windowinit" ran before the close
    EXPECT_TRUE(dialog.final_message);
    EXPECT_EQ(dialog.GetHWND(), nullptr);
    ASSERT_FALSE(dialog.closes.empty());
    EXPECT_EQ(dialog.closes.back(), c.expected);
  }
  CWindowWnd::SetModalHook(nullptr);
}

TEST_F(ToolkitTest, ModalLoopStillHandlesMessagesFromWorkers) {
  RecordingWindow owner;
  owner.Open();
  HWND target = owner.GetHWND();
  std::atomic<LRESULT> answer{-1};
  std::thread worker;
  owner.on_custom = [&](UINT, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w) * 2; };
  // The worker's send is handled by the modal loop itself; only then does the dialog close.
  CWindowWnd::SetModalHook([&](CWindowWnd& dialog) {
    HWND h = dialog.GetHWND();
    worker = std::thread([&answer, target, h] {
      answer = SendMessageW(target, WM_USER + 9, 21, 0);
      PostMessageW(h, WM_CLOSE, 5, 0);
    });
    QTimer::singleShot(10000, qApp, [h] { PostMessageW(h, WM_CLOSE, 99, 0); });  // never hang
  });
  RecordingWindow dialog;
  dialog.Create(owner.GetHWND(), L"dialog", 0, 0);
  EXPECT_EQ(dialog.ShowModal(), 5u);
  worker.join();
  EXPECT_EQ(answer.load(), 42);
  CWindowWnd::SetModalHook(nullptr);
}

TEST_F(ToolkitTest, WorkerSendArrivesOnGuiThreadAndBlocksUntilHandled) {
  RecordingWindow w;
  w.Open();
  std::atomic<bool> handled{false}, returned{false};
  std::wstring payload;
  w.on_custom = [&](UINT, WPARAM, LPARAM l) -> LRESULT {
    payload = reinterpret_cast<const wchar_t*>(l);  // valid for the whole call
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handled = true;
    return 77;
  };
  LRESULT result = 0;
  bool handled_before_return = false;
  std::thread worker([&] {
    std::wstring text = L"应用|42";
    result = SendMessageW(w.GetHWND(), WM_USER + 24, 0, reinterpret_cast<LPARAM>(text.c_str()));
    handled_before_return = handled.load();
    returned = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(handled_before_return);
  EXPECT_EQ(result, 77);
  EXPECT_EQ(payload, L"应用|42");
  ASSERT_EQ(w.custom.size(), 1u);
  EXPECT_EQ(w.custom[0].thread, std::this_thread::get_id());

  // A posted message waits for the loop.
  w.custom.clear();
  w.on_custom = nullptr;
  PostMessageW(w.GetHWND(), WM_USER + 25, 1, 2);
  EXPECT_TRUE(w.custom.empty());
  ASSERT_TRUE(PumpUntil([&] { return !w.custom.empty(); }));
  EXPECT_EQ(w.custom[0].msg, WM_USER + 25);
  EXPECT_EQ(w.custom[0].lparam, 2);
}

TEST_F(ToolkitTest, PostedCloseFromAWorkerClosesTheWindow) {
  RecordingWindow w;
  w.Open();
  HWND h = w.GetHWND();
  std::thread([h] { PostMessageW(h, WM_CLOSE, 922, 5); }).join();
  ASSERT_TRUE(PumpUntil([&] { return w.final_message; }));
  ASSERT_EQ(w.closes.size(), 1u);
  EXPECT_EQ(w.closes[0], 922u);
  EXPECT_FALSE(IsWindow(h));
  // Messages to the gone window are dropped.
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 0, 0), 0);
}

TEST_F(ToolkitTest, QuitEndsTheMessageLoopWithItsCode) {
  PostQuitMessage(5);
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 5);

  DWORD gui = zelt::platform::CurrentThreadId();
  QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(-1); });  // never hang
  std::thread worker([gui] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostThreadMessageW(gui, WM_QUIT, 6, 0);
  });
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 6);
  worker.join();
}

// A main window's end posts the quit while nothing runs the loop (a test pumping events, the
// start-up between its windows): the quit waits for the message loop, and modal windows opened
// meanwhile still run their loops. A quit that arrives inside such a modal loop ends it.
TEST_F(ToolkitTest, QuitTakenOutsideTheLoopWaitsForItAndLeavesModalWindowsWorking) {
  PostQuitMessage(4);
  Pump();
  RecordingWindow owner;
  owner.Open();
  CWindowWnd::SetModalHook([](CWindowWnd& w) { w.Close(7); });
  RecordingWindow dialog;
  dialog.Create(owner.GetHWND(), L"dialog", 0, 0);
  EXPECT_EQ(dialog.ShowModal(), 7u);
  EXPECT_TRUE(dialog.final_message);
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 4);

  CWindowWnd::SetModalHook([](CWindowWnd&) { PostQuitMessage(8); });
  RecordingWindow ended;
  ended.Create(owner.GetHWND(), L"dialog", 0, 0);
  QTimer::singleShot(10000, qApp, [h = ended.GetHWND()] { PostMessageW(h, WM_CLOSE, 99, 0); });
  EXPECT_EQ(ended.ShowModal(), 0u);
  EXPECT_TRUE(ended.closes.empty());
  CWindowWnd::SetModalHook(nullptr);
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 8);
  ended.Close(IDCANCEL);
  ASSERT_TRUE(PumpUntil([&] { return ended.final_message; }));
}

TEST_F(ToolkitTest, SystemCommandsSwapMaxAndRestoreAndFrameIsRounded) {
  RecordingWindow w(L"TestDialog.xml");
  w.Open();
  EXPECT_EQ(w.GetPaintManager().GetRoundCorner().cx, 8);
  QRegion mask = w.GetHostWidget()->mask();
  ASSERT_FALSE(mask.isEmpty());
  EXPECT_EQ(mask.boundingRect(), QRect(QPoint(11, 11), QPoint(300 - 10 - 1, 200 - 10 - 1)));
  w.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  Pump();
  if (w.IsMaximized()) {
    EXPECT_FALSE(w.Find(L"maxbtn")->IsVisible());
    EXPECT_TRUE(w.Find(L"restorebtn")->IsVisible());
  }
  // The close command becomes WM_CLOSE with wParam 0.
  w.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(PumpUntil([&] { return w.final_message; }));
  EXPECT_EQ(w.closes.back(), 0u);
}

TEST_F(ToolkitTest, TrayIconPostsItsMessageWithTheMouseButton) {
  RecordingWindow w;
  w.Open();
  CTrayIcon tray;
  ASSERT_TRUE(tray.Add(w.GetHWND(), UIMSG_TRAYICON, L"云舟通客户端"));
  tray.OnActivated(true);
  tray.OnActivated(false);
  ASSERT_TRUE(PumpUntil([&] { return w.custom.size() >= 2; }));
  EXPECT_EQ(w.custom[0].msg, 3025u);
  EXPECT_EQ(w.custom[0].lparam, static_cast<LPARAM>(WM_LBUTTONUP));
  EXPECT_EQ(w.custom[1].lparam, static_cast<LPARAM>(WM_RBUTTONUP));
}

class SwitchFactory : public IDialogBuilderCallback {
 public:
  std::vector<std::wstring> asked;
  CControlUI* CreateControl(LPCTSTR cls) override {
    asked.push_back(cls);
    return std::wstring(cls) == L"TunnelSwitch" ? new CButtonUI() : nullptr;
  }
};

TEST_F(ToolkitTest, BuilderMakesRowsWithTheCustomClassCallback) {
  RecordingWindow w;
  w.Open();
  auto* list = static_cast<CListUI*>(w.Find(L"cloud.tunnel.list"));
  SwitchFactory factory;
  CDialogBuilder builder;
  CControlUI* row =
      builder.Create((SkinDir() + L"TestRow.xml").c_str(), nullptr, &factory, &w.GetPaintManager());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(factory.asked, (std::vector<std::wstring>{L"TunnelSwitch", L"NoSuchClass"}));
  ASSERT_TRUE(list->Add(row));
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(w.Find(L"button.kg.tunnel.3"), row->FindControlByName(L"button.kg.tunnel.3"));
  EXPECT_EQ(w.Find(L"ignored"), nullptr);  // unknown classes are left out
  w.GetPaintManager().UpdateLayout();
  EXPECT_EQ(row->GetHeight(), 60);
  SimulateClick(w.Find(L"button.kg.tunnel.3"));
  EXPECT_TRUE(w.Saw(L"click", L"button.kg.tunnel.3"));

  EXPECT_EQ(builder.Create(L"NoSuchSkin.xml"), nullptr);
  EXPECT_FALSE(builder.GetLastError().empty());
}

}  // namespace
}  // namespace zelt::test
