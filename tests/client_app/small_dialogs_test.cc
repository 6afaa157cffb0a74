// The application window, the scene window and the diagnosis window against real services: the
// application window's checks and its path to 2048 with the server remembered, the scene window
// connecting to a zelt-node peer (and an offline one), and both diagnosis checks.
#include "tests/client_app/dialog_fixture.h"
#include "tests/support/http_fixture.h"

namespace zelt::test {
namespace {

class SmallDialogsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    MakeSession();
  }

  // This process's engine logged in as g/a, with the far node b online.
  void LogInWithPeer() {
    StartService();
    node_ = StartNode(Config("_DEV_b@g", "pass-b-123"));
    RecordingWindow results;
    session_->setHwnd(results.hwnd());
    tunnel_->initP2P(L"g", L"a", L"pass-a-123", 19000, true);
    ASSERT_TRUE(results.WaitFor(WM_TUNNEL_ERRCODE, nullptr, std::chrono::seconds(20)));
    ASSERT_TRUE(zelt::tunnel_lib::IsLoggedIn());
    session_->setHwnd(nullptr);
  }

  UINT OpenApp(const std::function<void(CWindowWnd&, CPaintManagerUI&)>& drive) {
    return RunDialog(
        [&] { return zelt::app::OpenRemoteAppBox(owner_.hwnd(), session_.get(), L"记事本", 42); },
        drive);
  }

  UINT OpenScene(int kind, const std::function<void(CWindowWnd&, CPaintManagerUI&)>& drive) {
    return RunDialog(
        [&] {
          return zelt::app::ShowOpenSceneBox(owner_.hwnd(), session_.get(), tunnel_.get(), kind);
        },
        drive);
  }

  std::unique_ptr<ChildProcess> node_;
  EchoServer echo_;
};

TEST_F(SmallDialogsTest, ApplicationWindowChecksItsFields) {
  struct Case {
    const wchar_t *id, *port, *text;
  } cases[] = {
      {L"", L"3389", L"请输入服务端ID"},
      {L"a-server-id-of-17", L"3389", L"服务端ID最长不超过16位"},
      {L"b", L"", L"请输入服务端远程端口"},
      {L"b", L"0", L"请输入有效的服务端远程端口"},
      {L"b", L"65535", L"请输入有效的服务端远程端口"},
  };
  OpenApp([&](CWindowWnd&, CPaintManagerUI& pm) {
    EXPECT_EQ(TextOf(pm, L"label.show.tip"), L"记事本");
    for (const Case& c : cases) {
      pm.FindControl(L"edit.server.id")->SetText(c.id);
      pm.FindControl(L"edit.server.port")->SetText(c.port);
      Click(pm, L"button.ok");
      EXPECT_EQ(TextOf(pm, L"label.err.msg"), c.text) << ws2s(c.id) << " " << ws2s(c.port);
      EXPECT_FALSE(Shown(pm, L"panel.loading"));
      EXPECT_TRUE(pm.FindControl(L"button.ok")->IsEnabled());
    }
    pm.FindControl(L"edit.server.port")->SetText(L"");
    TypeInto(static_cast<CEditUI*>(pm.FindControl(L"edit.server.port")), L"3a3");
    EXPECT_EQ(TextOf(pm, L"edit.server.port"), L"33");
  });
  EXPECT_EQ(session_->GetServerIDByApp(42, L"记事本", L"g"), L"");
}

TEST_F(SmallDialogsTest, ApplicationWindowOpensTheTunnelAndRemembersTheServer) {
  LogInWithPeer();
  UINT code = OpenApp([&](CWindowWnd& w, CPaintManagerUI& pm) {
    pm.FindControl(L"edit.server.id")->SetText(L"b");
    pm.FindControl(L"edit.server.port")->SetText(std::to_wstring(echo_.port()).c_str());
    Click(pm, L"button.ok");
    EXPECT_TRUE(Shown(pm, L"panel.loading"));
    ASSERT_TRUE(PumpUntil([&] { return w.GetHWND() == nullptr; }, std::chrono::seconds(60)));
  });
  EXPECT_EQ(code, static_cast<UINT>(IDOK));
  RecordingWindow::Record r;
  ASSERT_TRUE(owner_.WaitFor(WM_ADD_TUNNEL_RESULT, &r));
  EXPECT_EQ(r.wparam, 0u);
  EXPECT_EQ(r.text, L"记事本|42");
  EXPECT_EQ(session_->GetServerIDByApp(42, L"记事本", L"g"), L"b");
  EXPECT_EQ(session_->GetServerRemotePortByApp(42, L"记事本", L"g"), echo_.port());
  // The tunnel carries data to the server's port.
  const std::string data = TestBytes(4096, 5);
  size_t received = 0;
  EXPECT_EQ(EchoDigest(static_cast<uint16_t>(session_->getNowClientPort()), data, &received),
            Sha256(data));
}

TEST_F(SmallDialogsTest, SceneWindowConnectsToThePeer) {
  LogInWithPeer();
  UINT code = OpenScene(2, [&](CWindowWnd& w, CPaintManagerUI& pm) {
    EXPECT_EQ(TextOf(pm, L"label.show.tip"), L"远程SSH服务");
    pm.FindControl(L"edit.tunnel.serverid")->SetText(L"a-server-id-of-17");
    Click(pm, L"button.ok");
    EXPECT_EQ(TextOf(pm, L"label.err.msg"), L"服务端ID最长不超过16位");
    pm.FindControl(L"edit.tunnel.serverid")->SetText(L" b ");
    Click(pm, L"button.ok");
    ASSERT_TRUE(PumpUntil([&] { return w.GetHWND() == nullptr; }, std::chrono::seconds(60)));
  });
  EXPECT_EQ(code, static_cast<UINT>(IDOK));
  ASSERT_TRUE(owner_.WaitFor(zelt::app::kMsgSceneConnected));
  EXPECT_EQ(NarrowTexts(), std::vector<std::string>{"2|127.0.0.1:10022|b"});
  std::vector<zelt::store::TunnelInfo> on = session_->GetDefaultTunnelListByStatus(1);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].server_port, L"22");
  EXPECT_EQ(on[0].server_id, L"b");
}

TEST_F(SmallDialogsTest, SceneWindowToAnOfflineServer) {
  LogInWithPeer();
  OpenScene(4, [&](CWindowWnd&, CPaintManagerUI& pm) {
    pm.FindControl(L"edit.tunnel.serverid")->SetText(L"nobody");
    Click(pm, L"button.ok");
    ASSERT_TRUE(PumpUntil([&] { return Shown(pm, L"label.err.msg"); }, std::chrono::seconds(60)));
    EXPECT_EQ(TextOf(pm, L"label.err.msg"), L"服务端已离线");
    EXPECT_TRUE(pm.FindControl(L"button.ok")->IsEnabled());
  });
  EXPECT_TRUE(session_->GetDefaultTunnelListByStatus(1).empty());
  EXPECT_EQ(owner_.Count(zelt::app::kMsgSceneConnected), 0u);
}

TEST_F(SmallDialogsTest, DiagnosisChecksAReachableAndAnUnreachableAddress) {
  HttpFixture site([](const HttpRequestSeen&) { return MakeReply(200, "ok"); });
  ClearProxyEnvironment();
  SetSetting(zelt::app::kDiagnosisUrl1Key, s2ws(site.Url("/")));
  int closed = FreeLoopbackPort();
  SetSetting(zelt::app::kDiagnosisUrl2Key, L"http://127.0.0.1:" + std::to_wstring(closed) + L"/");
  RunDialog([&] { return zelt::app::OpenNetworkDiagnosisBox(owner_.hwnd(), session_.get()); },
            [&](CWindowWnd&, CPaintManagerUI& pm) {
              EXPECT_FALSE(Shown(pm, L"panel.check.network1"));
              Click(pm, L"button.start.check");
              ASSERT_TRUE(PumpUntil([&] {
                return Shown(pm, L"label.show.check.status1") &&
                       Shown(pm, L"label.show.check.status2");
              }));
              EXPECT_EQ(TextOf(pm, L"label.show.check.status1"), L"访问成功");
              EXPECT_EQ(TextOf(pm, L"label.show.check.status2"), L"访问失败");
              EXPECT_EQ(TextOf(pm, L"label.show.check.info1"),
                        L"网址：127.0.0.1:" + std::to_wstring(site.port()));
              EXPECT_EQ(TextOf(pm, L"label.show.check.info2"),
                        L"网址：127.0.0.1:" + std::to_wstring(closed));
              EXPECT_TRUE(pm.FindControl(L"button.start.check")->IsEnabled());
            });
}

}  // namespace
}  // namespace zelt::test
