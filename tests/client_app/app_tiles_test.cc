// The applications page end to end: applications published on a real zelt-cloudd and bound to
// the user show as tiles with their icons; a tile opens through a tunnel to the zelt-node server
// in the fake RDP client (on a private Xvfb) and switches off when the client ends; a second
// application may not open meanwhile; a missing .rdp file, an application without a cached
// server and a cloud service that answers 500 each show their text.
#include <unistd.h>

#include <filesystem>

#include "remoteapp/rdp_client.h"
#include "tests/client_app/client_fixture.h"
#include "tests/remoteapp/cloud_service.h"
#include "tests/support/fake_rdp_client/fake_rdp.h"
#include "tests/support/http_fixture.h"
#include "tests/support/xvfb_display.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

// The icon bytes the cloud keeps (the client stores them as they come).
const std::string kIcon = "icon bytes";

class AppTilesTest : public ClientAppTest {
 protected:
  void SetUp() override {
    ClientAppTest::SetUp();
    ClearProxyEnvironment();
    StartService();
    node_ = StartNode(Config("_DEV_b@g", "pass-b-123"));
    // Message boxes record their text and close.
    CWindowWnd::SetModalHook([this](CWindowWnd& w) {
      boxes_.push_back(TextOf(dynamic_cast<WindowImplBase&>(w).GetPaintManager(), L"Text.Msg"));
      w.Close(IDOK);
    });
  }

  // Two applications bound to g/a: 记事本 (with an icon) and 画图.
  void Publish() {
    cloud_.Start();
    const std::string rdp = "full address:s:127.0.0.1\nserver port:i:3389\n";
    notepad_ = cloud_.Publish("g", "记事本", rdp);
    cloud_.UploadIcon("g", notepad_, kIcon);
    cloud_.Bind("g", "记事本", {"a"});
    paint_ = cloud_.Publish("g", "画图", rdp);
    cloud_.SetDisplayName("g", paint_, "画图板");
    cloud_.Bind("g", "画图", {"a"});
  }

  CPaintManagerUI& OpenApps() {
    LogInThroughWindow();
    main_ = OpenMain();
    CPaintManagerUI& pm = main_->GetPaintManager();
    Click(pm, L"button.mainnav.remote");
    EXPECT_TRUE(PumpUntil([&] { return !Shown(pm, L"panel.show.apps.loading"); }));
    return pm;
  }

  // The application cache knows 记事本's server: b, at the echo server's port.
  void RememberServerOfNotepad() {
    User user;
    user.SetGroup(L"g");
    user.SetUsername(L"a");
    user.InitDB();
    user.UpdateDB();
    ASSERT_TRUE(user.UpdateAppCache(notepad_, L"记事本", L"g", L"b", echo_.port()));
  }

  std::wstring Switch(std::int64_t id) { return L"button.app.kg." + std::to_wstring(id); }

  CloudService cloud_;
  std::unique_ptr<ChildProcess> node_;
  EchoServer echo_;
  std::int64_t notepad_ = 0, paint_ = 0;
  std::vector<std::wstring> boxes_;
  zelt::app::MainFrame* main_ = nullptr;  // deletes itself
};

TEST_F(AppTilesTest, ATileOpensThroughTheTunnelAndSwitchesOffWhenTheClientEnds) {
  XvfbDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  std::string records = MakeTempDir("fake-rdp");
  SetEnv("ZELT_FAKE_RDP_RECORD", records.c_str());
  SetEnv("ZELT_FAKE_RDP_MODE", "keep");  // FreeRDP keeps the session itself
  SetEnv("ZELT_FAKE_RDP_LIFETIME_MS", "2500");
  SetSetting(zelt::remoteapp::kRdpClientKey, s2ws(FakeRdpClientPath()));
  Publish();
  RememberServerOfNotepad();
  CPaintManagerUI& pm = OpenApps();
  EXPECT_TRUE(Shown(pm, L"panel.show.apps"));
  EXPECT_EQ(TextOf(pm, L"label.show.apps.count"), L"2");
  CControlUI* tile = pm.FindControl(L"cloud.nas.tile.item");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(std::wstring(tile->GetUserData()), L"记事本|" + std::to_wstring(notepad_));
  CContainerUI* box = dynamic_cast<CContainerUI*>(tile);
  EXPECT_NE(std::wstring(box->FindSubControl(L"cloud.nas.tile.item.icon")->GetBkImage())
                .find(std::to_wstring(notepad_) + L".ico"),
            std::wstring::npos);

  Click(pm, Switch(notepad_));
  ASSERT_TRUE(PumpUntil([&] { return pm.FindControl(Switch(notepad_).c_str())->GetTag() == 1; },
                        std::chrono::seconds(60)))
      << ws2s(boxes_.empty() ? L"" : boxes_.back());
  EXPECT_EQ(zelt::app::Program().app_open, 1);
  // The client got the file, pointed at the tunnel's local port, which reaches the server.
  int local = session_->getNowClientPort();
  ASSERT_TRUE(
      WaitUntil([&] { return !ReadFakeRdpRuns(records).empty(); }, std::chrono::seconds(20)));
  std::string rdp = ReadFile(ws2s(zelt::common::ProgramDataFolder()) + "/记事本.rdp");
  EXPECT_NE(rdp.find("server port:i:" + std::to_string(local)), std::string::npos) << rdp;
  const std::string data = TestBytes(4096, 9);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(static_cast<uint16_t>(local), data, &received), Sha256(data));

  // Only one application at a time.
  Click(pm, Switch(paint_));
  EXPECT_EQ(boxes_.back(), L"只允许同时开启一个远程应用");

  // The client ends by itself: the tile switches off and the tunnel goes.
  ASSERT_TRUE(PumpUntil([&] { return pm.FindControl(Switch(notepad_).c_str())->GetTag() == 0; },
                        std::chrono::seconds(60)));
  EXPECT_EQ(zelt::app::Program().app_open, 0);
  EXPECT_TRUE(PumpUntil([&] {
    int fd = ConnectLoopback(static_cast<uint16_t>(local));
    if (fd >= 0) close(fd);
    return fd < 0;
  }));
}

TEST_F(AppTilesTest, WithoutACachedServerTheApplicationWindowAsks) {
  Publish();
  CPaintManagerUI& pm = OpenApps();
  std::wstring asked_for;
  CWindowWnd::SetModalHook([&](CWindowWnd& w) {
    asked_for = TextOf(dynamic_cast<WindowImplBase&>(w).GetPaintManager(), L"label.show.tip");
    w.Close(IDCANCEL);
  });
  Click(pm, Switch(paint_));
  EXPECT_EQ(asked_for, L"画图");
  EXPECT_EQ(pm.FindControl(Switch(paint_).c_str())->GetTag(), 0u);
  EXPECT_EQ(TextOf(pm, L"cloud.nas.tile.item.name"), L"记事本");
}

TEST_F(AppTilesTest, AMissingRdpFileIsReported) {
  Publish();
  RememberServerOfNotepad();
  CPaintManagerUI& pm = OpenApps();
  std::string file = ws2s(zelt::common::ProgramDataFolder()) + "/记事本.rdp";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(file); }));
  // Both catalogue requests (the window's and the page's) download it; remove it once the
  // last download has written it.
  for (int settled = 0; settled < 3;) {
    Pump(50);
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    settled = fs::remove(file) ? 0 : settled + 1;
  }
  Click(pm, Switch(notepad_));
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(boxes_.back(), L"记事本启动失败，RDP配置文件不存在");
  EXPECT_EQ(pm.FindControl(Switch(notepad_).c_str())->GetTag(), 0u);
  EXPECT_EQ(zelt::app::Program().app_open, 0);
}

TEST_F(AppTilesTest, ACloudServiceAnswering500IsReported) {
  HttpFixture cloud([](const HttpRequestSeen&) { return MakeReply(500, "oops"); });
  SetSetting(L"AppCloudHost", L"127.0.0.1:" + std::to_wstring(cloud.port()));
  CPaintManagerUI& pm = OpenApps();
  ASSERT_TRUE(PumpUntil([&] { return boxes_.size() >= 2; }));  // the window's fetch and the page's
  EXPECT_EQ(boxes_.back(), L"获取应用列表失败 [code:-2]");
  EXPECT_TRUE(Shown(pm, L"panel.show.apps.empty"));
}

}  // namespace
}  // namespace zelt::test
