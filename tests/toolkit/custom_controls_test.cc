// The programs' own controls: animated button frames, smooth wheel scrolling, the slider with
// progress, menus, the shadow window, and rendering a skin to a PNG.

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <set>

#include "tests/support/child_process.h"
#include "tests/toolkit/toolkit_fixture.h"

namespace zelt::test {
namespace {

TEST_F(ToolkitTest, AniButtonFramesLieSideBySideWithAOnePixelGap) {
  CAniButtonUI button;
  button.SetAttribute(L"animimage",
                      L"file='png\\spin.png' width='20' height='20' frame='4' dest='0,0,20,20'");
  ASSERT_EQ(button.GetFrameCount(), 4);
  const int starts[] = {0, 21, 42, 63};
  for (int i = 0; i < 4; ++i) {
    CDuiString expected;
    expected.Format(L"file='png\\spin.png' source='%d,0,%d,20' dest='0,0,20,20'", starts[i],
                    starts[i] + 20);
    EXPECT_EQ(button.GetFrameImage(i), expected) << "frame " << i;
  }
  EXPECT_EQ(button.GetCurrentFrame(), 0);  // frame 0 shows at once
}

TEST(SmoothWheel, FollowsTheSpeedAndGlideArithmetic) {
  SmoothWheel w;
  EXPECT_EQ(w.Notch(true), 10);  // first notch up from rest
  EXPECT_EQ(w.speed, 8);
  EXPECT_EQ(w.steps, 10);
  EXPECT_EQ(w.left, 10);
  EXPECT_EQ(w.Tick(100, 500), 6);  // floor(8 * 0.81)
  EXPECT_EQ(w.left, 9);

  struct Case {
    const char* what;
    std::vector<bool> notches;  // true: up
    int ticks_before_last;      // ticks between the first notches and the last one
    int speed, steps;
  } cases[] = {
      {"one notch down", {false}, 0, -8, 10},
      {"two quick notches up", {true, true}, 0, 16, 20},
      {"up then down", {true, false}, 0, -4, 10},
      {"down then up", {false, true}, 0, 4, 10},
      {"many notches clamp", std::vector<bool>(30, true), 0, 100, 50},
      {"second notch after 5 ticks", {true, true}, 5, 2 + 8, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmoothWheel s;
    for (size_t i = 0; i < c.notches.size(); ++i) {
      if (i + 1 == c.notches.size())
        for (int t = 0; t < c.ticks_before_last; ++t) s.Tick(1000, 5000);
      s.Notch(c.notches[i]);
    }
    EXPECT_EQ(s.speed, c.speed);
    EXPECT_EQ(s.steps, c.steps);
  }

  // A glide stops at the end of the range, and when its distance reaches 0.
  SmoothWheel top;
  top.Notch(true);
  EXPECT_EQ(top.Tick(0, 500), 0);
  EXPECT_EQ(top.speed, 0);
  EXPECT_EQ(top.steps, 0);
  SmoothWheel glide;
  glide.Notch(false);
  int total = 0, ticks = 0;
  while (int d = glide.Tick(0, 500)) {
    total += d;
    ++ticks;
  }
  EXPECT_EQ(total, -(6 + 5 + 3 + 2 + 2 + 1));
  EXPECT_EQ(ticks, 6);
}

TEST_F(ToolkitTest, WheelOverAListGlidesOnTimerTen) {
  RecordingWindow w;
  w.Open();
  auto* list = static_cast<CListExUI*>(w.Find(L"cloud.tunnel.list"));
  for (int i = 0; i < 20; ++i) {
    auto* row = new CListLabelElementUI();
    row->SetName(L"extra.row");
    row->SetText(L"row");
    row->SetFixedHeight(40);
    list->Add(row);
  }
  w.GetPaintManager().UpdateLayout();
  ASSERT_GT(list->GetScrollRange().cy, 100);
  SimulateWheel(list->GetItemAt(0), -1);
  EXPECT_EQ(list->GetSmoothWheel().speed, -8);
  EXPECT_EQ(list->GetSmoothWheel().steps, 10);
  EXPECT_TRUE(w.GetPaintManager().HasTimer(list, kSmoothScrollTimerId));
  ASSERT_TRUE(PumpUntil([&] { return !w.GetPaintManager().HasTimer(list, kSmoothScrollTimerId); }));
  EXPECT_EQ(list->GetScrollPos().cy, 19);  // 6 + 5 + 3 + 2 + 2 + 1 pixels down
  // No "timer" notification leaks out of the control's own timer.
  EXPECT_FALSE(w.Saw(L"timer", L"cloud.tunnel.list"));
}

TEST_F(ToolkitTest, AnimatedButtonsRunOnTimerEleven) {
  RecordingWindow w;
  w.Open();
  auto* looping = static_cast<CAniButtonUI*>(w.Find(L"button.anim"));
  ASSERT_EQ(looping->GetFrameCount(), 8);
  ASSERT_TRUE(PumpUntil([&] { return looping->GetCurrentFrame() != 0; }));

  CAniButtonUI* hover = new CAniButtonUI();
  hover->SetAttribute(
      L"animimage",
      L"file='png\\loading_frames.png' width='24' height='24' frame='3' interval='10'");
  static_cast<CContainerUI*>(w.Find(L"panel.caption"))->Add(hover);
  TEventUI enter;
  enter.Type = UIEVENT_MOUSEENTER;
  hover->DoEvent(enter);
  ASSERT_TRUE(PumpUntil([&] { return !hover->IsRunning(); }));
  EXPECT_EQ(hover->GetCurrentFrame(), 2);
  TEventUI leave;
  leave.Type = UIEVENT_MOUSELEAVE;
  hover->DoEvent(leave);
  ASSERT_TRUE(PumpUntil([&] { return !hover->IsRunning(); }));
  EXPECT_EQ(hover->GetCurrentFrame(), 0);
}

TEST_F(ToolkitTest, SliderExDrawsTheCoveredPartAndItsValue) {
  RecordingWindow w;
  w.Open();
  auto* slider = static_cast<CSliderExUI*>(w.Find(L"slider.speed"));
  ASSERT_EQ(slider->GetWidth(), 160);
  int h = slider->GetHeight();
  CDuiString expected;
  expected.Format(L"file='png\\kg_open.png' source='0,0,64,%d' dest='0,8,64,%d'", h - 16, h - 8);
  EXPECT_EQ(slider->GetProgressImageDesc(), expected);
  EXPECT_EQ(slider->GetValueText(), L"40%");
}

TEST_F(ToolkitTest, MenuItemClickPostsItsNameToTheOwnerAndCloses) {
  RecordingWindow w;
  w.Open();
  CControlUI* owner = w.Find(L"button.login");
  struct Case {
    const wchar_t* lang;
    MenuOptions options;
    const wchar_t* mainwnd;
    bool update_visible;
    const wchar_t* lang_text;
  } cases[] = {
      {L"zh_cn", {false, 0}, L"显示主界面", false, L"切换英文"},
      {L"en", {true, 1}, L"隐藏主界面", true, L"Switch chinese"},
  };
  for (const Case& c : cases) {
    CPaintManagerUI::SetLang(c.lang);
    CMenuWnd* menu =
        CMenuWnd::Show(owner, (SkinDir() + L"TestMenu.xml").c_str(), {40, 40}, 0, c.options);
    ASSERT_NE(menu, nullptr);
    CPaintManagerUI& pm = menu->GetPaintManager();
    EXPECT_EQ(pm.FindControl(L"menu.tray.mainwnd")->GetText(), c.mainwnd);
    EXPECT_EQ(pm.FindControl(L"panel.update.warning")->IsVisible(), c.update_visible);
    EXPECT_EQ(pm.FindControl(L"label.show.lang")->GetText(), c.lang_text);
    menu->Close();
    ASSERT_TRUE(PumpUntil([] { return CMenuWnd::GetActiveMenu() == nullptr; }));
  }

  CMenuWnd* menu = CMenuWnd::Show(owner, (SkinDir() + L"TestMenu.xml").c_str(), {40, 40});
  ASSERT_NE(menu, nullptr);
  Pump();
  SimulateClick(menu->GetPaintManager().FindControl(L"menu.tray.about"));
  ASSERT_TRUE(PumpUntil([&] { return !w.custom.empty() && !CMenuWnd::GetActiveMenu(); }));
  ASSERT_EQ(w.custom.size(), 1u);
  EXPECT_EQ(w.custom[0].msg, 3027u);
  auto* name = reinterpret_cast<wchar_t*>(w.custom[0].wparam);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, L"menu.tray.about");
  delete[] name;  // the receiver frees the copy
  EXPECT_EQ(reinterpret_cast<CControlUI*>(w.custom[0].lparam), owner);
}

TEST_F(ToolkitTest, MenuOpensLeftOrAboveNearTheWorkAreaEdge) {
  RecordingWindow w;
  w.Open();
  QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    QPoint at;
    bool left, up;
  } cases[] = {
      {work.topLeft() + QPoint(10, 10), false, false},
      {work.bottomRight() - QPoint(10, 10), true, true},
      {QPoint(work.right() - 10, work.top() + 10), true, false},
  };
  for (const Case& c : cases) {
    CMenuWnd* menu = CMenuWnd::Show(w.Find(L"button.login"), (SkinDir() + L"TestMenu.xml").c_str(),
                                    {c.at.x(), c.at.y()});
    ASSERT_NE(menu, nullptr);
    QWidget* host = menu->GetHostWidget();
    EXPECT_EQ(host->x(), c.left ? c.at.x() - host->width() : c.at.x());
    EXPECT_EQ(host->y(), c.up ? c.at.y() - host->height() : c.at.y());
    EXPECT_EQ(host->height(), 4 * 30 + 8);  // the update warning is hidden
    menu->Close();
    ASSERT_TRUE(PumpUntil([] { return CMenuWnd::GetActiveMenu() == nullptr; }));
  }
}

TEST_F(ToolkitTest, ShadowFollowsItsOwner) {
  ASSERT_TRUE(CWndShadow::Initialize());
  RecordingWindow w(L"TestDialog.xml");
  CWndShadow shadow(L"file='login_shadow.png' corner='20,20,20,20'");
  w.Open();
  ASSERT_TRUE(shadow.Attach(&w));
  Pump();
  EXPECT_TRUE(shadow.IsShown());
  QWidget* host = w.GetHostWidget();
  EXPECT_EQ(shadow.GetShadowWidget()->geometry(), host->geometry());
  w.MoveWindow(120, 90, 320, 240);
  Pump();
  EXPECT_EQ(shadow.GetShadowWidget()->geometry(), host->geometry());
  w.ShowWindow(false);
  Pump();
  EXPECT_FALSE(shadow.IsShown());
  w.ShowWindow(true);
  Pump();
  EXPECT_TRUE(shadow.IsShown());
  QImage img = shadow.GetShadowWidget()->grab().toImage();
  EXPECT_LT(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 10);  // clear in the middle
  // The shadow dies with its owner.
  w.Close();
  ASSERT_TRUE(PumpUntil([&] { return w.final_message; }));
  Pump();
  EXPECT_EQ(shadow.GetShadowWidget(), nullptr);
}

int DistinctColours(const QImage& img) {
  std::set<QRgb> colours;
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y));
  return static_cast<int>(colours.size());
}

TEST_F(ToolkitTest, WindowRendersToANonBlankImage) {
  RecordingWindow w;
  w.Open();
  QImage img = w.GetHostWidget()->grab().toImage();
  EXPECT_EQ(img.size(), QSize(460, 360));
  EXPECT_GT(DistinctColours(img), 20);
  // The title bar is the skin's blue.
  EXPECT_EQ(img.pixel(200, 5) & 0xFFFFFF, 0x308CF0u);
}

TEST(Skinview, RendersASkinToAPng) {
  std::string out = MakeTempDir("shot") + "/window.png";
  std::string skin =
      (std::filesystem::path(SourceDir()) / "tests/toolkit/res/TestWindow.xml").string();
  ChildProcess p;
  ASSERT_TRUE(p.Start({BinDir() + "/zelt-skinview", skin, "--png", out, "--lang", "en"},
                      {{"QT_QPA_PLATFORM", "offscreen"}}));
  ASSERT_EQ(p.Wait(std::chrono::seconds(60)), 0) << p.Output();
  QImage img(QString::fromStdString(out));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(460, 360));
  EXPECT_GT(DistinctColours(img), 20);

  ChildProcess bad;
  ASSERT_TRUE(bad.Start({BinDir() + "/zelt-skinview", skin}));
  EXPECT_NE(bad.Wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace zelt::test
