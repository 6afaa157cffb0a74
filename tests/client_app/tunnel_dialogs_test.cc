// The tunnel add, edit and verification windows: the form's checks one rule per row (nothing is
// stored on a refusal), the input filters, the sub-pair limit, what add and edit store and send
// to the owner, and the sync password with the upload to a real zelt-cloudd.
#include "client_app/tunnel_form.h"
#include "tests/client_app/dialog_fixture.h"

namespace zelt::test {
namespace {

using zelt::app::kMsgTunnelEdited;
using zelt::app::kMsgTunnelListChanged;

class TunnelDialogsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    MakeSession();
  }

  UINT Add(const std::function<void(CWindowWnd&, CPaintManagerUI&)>& drive) {
    return RunDialog(
        [&] { return zelt::app::OpenAddTunnelBox(owner_.hwnd(), session_.get(), tunnel_.get()); },
        drive);
  }

  struct Form {
    std::wstring name = L"web", server_id = L"b", server_addr = L"127.0.0.1", server_port = L"80",
                 client_addr = L"127.0.0.1", client_port = L"8080";
  };
  static void FillForm(CPaintManagerUI& pm, const Form& f) {
    pm.FindControl(L"edit.tunnel.name")->SetText(f.name.c_str());
    pm.FindControl(L"edit.tunnel.serverid")->SetText(f.server_id.c_str());
    pm.FindControl(L"edit.tunnel.server.addr")->SetText(f.server_addr.c_str());
    pm.FindControl(L"edit.tunnel.server.port")->SetText(f.server_port.c_str());
    pm.FindControl(L"edit.tunnel.client.addr")->SetText(f.client_addr.c_str());
    pm.FindControl(L"edit.tunnel.client.port")->SetText(f.client_port.c_str());
  }

  std::vector<zelt::store::TunnelInfo> Tunnels() { return session_->GetTunnelList(L"g", L"a"); }
};

TEST_F(TunnelDialogsTest, EachRuleOfTheFormRefusesWithItsText) {
  ASSERT_TRUE(session_->SaveTunnelInfo(L"g", L"a", L"taken", L"b", L"127.0.0.1", L"[1]",
                                       L"127.0.0.1", L"[2]", 0, 0, 0));
  struct Row {
    const char* rule;
    std::function<void(Form&)> change;
    const wchar_t *text, *frame;
    std::wstring pair_server = L"", pair_client = L"";
  } rows[] = {
      {"empty name", [](Form& f) { f.name = L"  "; }, L"请输入应用名称", L"panel.edit.name"},
      {"same name", [](Form& f) { f.name = L"taken"; }, L"已存在同名的应用", L"panel.edit.name"},
      {"empty server ID", [](Form& f) { f.server_id = L""; }, L"请输入服务端ID",
       L"panel.edit.serverid"},
      {"empty server address", [](Form& f) { f.server_addr = L""; }, L"请输入服务端地址",
       L"panel.edit.server.addr"},
      {"bad server address", [](Form& f) { f.server_addr = L"10.0..1"; }, L"请输入有效的服务端地址",
       L"panel.edit.server.addr"},
      {"empty server port", [](Form& f) { f.server_port = L""; }, L"请输入服务端端口号",
       L"panel.edit.server.port"},
      {"server port 0", [](Form& f) { f.server_port = L"0"; }, L"请输入服务端端口号",
       L"panel.edit.server.port"},
      {"server port 65536", [](Form& f) { f.server_port = L"65536"; }, L"请输入服务端端口号",
       L"panel.edit.server.port"},
      {"server port with a leading zero", [](Form& f) { f.server_port = L"080"; },
       L"请输入服务端端口号", L"panel.edit.server.port"},
      {"empty client address", [](Form& f) { f.client_addr = L""; }, L"请输入客户端地址",
       L"panel.edit.client.addr"},
      {"bad client address", [](Form& f) { f.client_addr = L"1.2.3"; }, L"请输入有效的客户端地址",
       L"panel.edit.client.addr"},
      {"empty client port", [](Form& f) { f.client_port = L""; }, L"请输入客户端端口号",
       L"panel.edit.client.port"},
      {"sub-pair without its client port", [](Form&) {}, L"请输入客户端端口号",
       L"panel.edit.client.port.1", L"81", L""},
      {"sub-pair without its server port", [](Form&) {}, L"请输入服务端端口号",
       L"panel.edit.server.port.1", L"", L"8081"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    Add([&](CWindowWnd&, CPaintManagerUI& pm) {
      Form form;
      row.change(form);
      FillForm(pm, form);
      if (!row.pair_server.empty() || !row.pair_client.empty()) {
        Click(pm, L"button.add.son.tunnel");
        pm.FindControl(L"edit.tunnel.server.port.1")->SetText(row.pair_server.c_str());
        pm.FindControl(L"edit.tunnel.client.port.1")->SetText(row.pair_client.c_str());
      }
      Click(pm, L"button.ok");
      EXPECT_EQ(TextOf(pm, L"label.err.msg"), row.text);
      EXPECT_TRUE(Shown(pm, L"label.err.msg"));
      EXPECT_EQ(pm.FindControl(row.frame)->GetBorderColor(), 0xFFFF1616u);
      EXPECT_TRUE(pm.FindControl(L"button.ok")->IsEnabled());
    });
  }
  EXPECT_EQ(Tunnels().size(), 1u);  // only the one made above
  EXPECT_EQ(owner_.Count(kMsgTunnelListChanged), 0u);
}

TEST_F(TunnelDialogsTest, FiltersAndTheSubPairLimit) {
  Add([&](CWindowWnd& w, CPaintManagerUI& pm) {
    TypeInto(static_cast<CEditUI*>(pm.FindControl(L"edit.tunnel.server.port")), L"12a3b");
    EXPECT_EQ(TextOf(pm, L"edit.tunnel.server.port"), L"123");
    TypeInto(static_cast<CEditUI*>(pm.FindControl(L"edit.tunnel.client.addr")), L"10.0.x.1");
    EXPECT_EQ(TextOf(pm, L"edit.tunnel.client.addr"), L"10.0..1");

    RECT before = w.GetWindowRect();
    for (int i = 0; i < 16; ++i) Click(pm, L"button.add.son.tunnel");
    EXPECT_EQ(TextOf(pm, L"label.show.son.count"), L"(15个)");
    EXPECT_NE(pm.FindControl(L"panel.son.tunnel.15"), nullptr);
    EXPECT_EQ(pm.FindControl(L"panel.son.tunnel.16"), nullptr);
    EXPECT_EQ(w.GetWindowRect().bottom - w.GetWindowRect().top, 520);
    EXPECT_EQ(before.bottom - before.top, 420);
    // Deleting keeps the other rows' numbers; clearing folds the area away.
    Click(pm, L"button.del.3");
    EXPECT_EQ(pm.FindControl(L"panel.son.tunnel.3"), nullptr);
    EXPECT_EQ(TextOf(pm, L"label.show.son.count"), L"(14个)");
    Click(pm, L"button.clear.son.tunnel");
    EXPECT_EQ(pm.FindControl(L"panel.son.tunnel.1"), nullptr);
    EXPECT_FALSE(Shown(pm, L"panel.add.son.tunnel"));
    EXPECT_EQ(w.GetWindowRect().bottom - w.GetWindowRect().top, 420);
  });
}

TEST_F(TunnelDialogsTest, AddStoresTheTunnelAndTellsTheOwner) {
  UINT code = Add([&](CWindowWnd&, CPaintManagerUI& pm) {
    Form form;
    FillForm(pm, form);
    Click(pm, L"button.add.son.tunnel");
    pm.FindControl(L"edit.tunnel.server.port.1")->SetText(L"443");
    pm.FindControl(L"edit.tunnel.client.port.1")->SetText(L"8443");
    Click(pm, L"button.add.son.tunnel");  // left empty: ignored
    static_cast<CComboUI*>(pm.FindControl(L"combo.tunnel.encrypt"))->SelectItem(1);
    Click(pm, L"button.ok");
  });
  EXPECT_EQ(code, static_cast<UINT>(IDOK));
  RecordingWindow::Record r;
  ASSERT_TRUE(owner_.WaitFor(kMsgTunnelListChanged, &r));
  EXPECT_EQ(r.wparam, 2u);
  EXPECT_EQ(r.lparam, 0);
  std::vector<zelt::store::TunnelInfo> list = Tunnels();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tunnel_name, L"web");
  EXPECT_EQ(list[0].server_port, L"[80,443]");
  EXPECT_EQ(list[0].client_port, L"[8080,8443]");
  EXPECT_EQ(list[0].tunnel_encrypt, 1);

  // An HTTP proxy tunnel needs no server side: its server ports are "[]".
  Add([&](CWindowWnd&, CPaintManagerUI& pm) {
    Form form;
    form.name = L"proxy";
    form.server_addr = form.server_port = L"";
    FillForm(pm, form);
    static_cast<CComboUI*>(pm.FindControl(L"combo.tunnel.proxy"))->SelectItem(1);
    EXPECT_FALSE(pm.FindControl(L"edit.tunnel.server.port")->IsEnabled());
    Click(pm, L"button.ok");
  });
  list = Tunnels();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].server_port, L"[]");
  EXPECT_EQ(list[1].tunnel_type, 1);
}

TEST_F(TunnelDialogsTest, ADamagedStoreRefusesTheSaveAndKeepsTheForm) {
  WriteFile(session_->db_path(), std::string(4096, 'x'));
  UINT code = Add([&](CWindowWnd& w, CPaintManagerUI& pm) {
    FillForm(pm, Form());
    Click(pm, L"button.ok");
    EXPECT_EQ(TextOf(pm, L"label.err.msg"), L"保存记录失败");
    EXPECT_FALSE(Shown(pm, L"panel.show.loading"));
    EXPECT_NE(w.GetHWND(), nullptr);
    EXPECT_EQ(TextOf(pm, L"edit.tunnel.name"), L"web");
  });
  EXPECT_EQ(code, static_cast<UINT>(IDCANCEL));
  EXPECT_EQ(owner_.Count(kMsgTunnelListChanged), 0u);
}

TEST_F(TunnelDialogsTest, EditSendsThePairsThatCameAndWent) {
  ASSERT_TRUE(session_->SaveTunnelInfo(L"g", L"a", L"web", L"b", L"127.0.0.1", L"[80]",
                                       L"127.0.0.1", L"[8080]", 0, 0, 0));
  std::int64_t id = Tunnels().at(0).id;
  auto edit = [&](const std::function<void(CPaintManagerUI&)>& change) {
    return RunDialog(
        [&] {
          return zelt::app::OpenEditTunnelBox(owner_.hwnd(), session_.get(), tunnel_.get(), id, 0,
                                              1);
        },
        [&](CWindowWnd&, CPaintManagerUI& pm) {
          EXPECT_EQ(TextOf(pm, L"edit.tunnel.name"), L"web");
          change(pm);
          Click(pm, L"button.ok");
        });
  };
  const std::wstring head = L"1|" + std::to_wstring(id) + L"|";
  struct Case {
    const char* what;
    std::function<void(CPaintManagerUI&)> change;
    std::wstring text;
  } cases[] = {
      {"the main server port",
       [](CPaintManagerUI& pm) { pm.FindControl(L"edit.tunnel.server.port")->SetText(L"81"); },
       head + L"[81,0]|[8080,0]|[80,0]|[8080,0]"},
      {"its own name only",
       [](CPaintManagerUI& pm) { pm.FindControl(L"edit.tunnel.name")->SetText(L"web"); },
       head + L"[0]|[0]|[0]|[0]"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(edit(c.change), static_cast<UINT>(IDOK));
    ASSERT_TRUE(WaitUntil([&] { return owner_.Count(kMsgTunnelEdited) > seen; }));
    std::vector<RecordingWindow::Record> records = owner_.Records();
    std::wstring text;
    for (const auto& r : records)
      if (r.message == kMsgTunnelEdited) text = r.text;
    EXPECT_EQ(text, c.text);
    ++seen;
    Tunnels();  // the main window reloads its list, and with it the session's cache
  }
  EXPECT_EQ(Tunnels().at(0).server_port, L"[81]");
}

TEST_F(TunnelDialogsTest, SyncPasswordThenUploadToTheCloud) {
  StartCloud();
  ASSERT_TRUE(session_->SaveTunnelInfo(L"g", L"a", L"web", L"b", L"127.0.0.1", L"[80]",
                                       L"127.0.0.1", L"[8080]", 0, 0, 0));
  RunDialog([&] { return zelt::app::OpenVerifySyncBox(owner_.hwnd(), session_.get()); },
            [&](CWindowWnd&, CPaintManagerUI& pm) {
              auto* tabs = static_cast<CTabLayoutUI*>(pm.FindControl(L"Tabs"));
              for (const wchar_t* pwd : {L"", L"wrong"}) {
                pm.FindControl(L"edit.sync.pwd")->SetText(pwd);
                Click(pm, L"button.ok");
                EXPECT_EQ(TextOf(pm, L"label.err.msg"), *pwd ? L"密码错误!" : L"请输入密码!");
                EXPECT_EQ(tabs->GetCurSel(), 0);
              }
              pm.FindControl(L"edit.sync.pwd")->SetText(L" QWPL_908172 ");
              Click(pm, L"button.ok");
              EXPECT_EQ(tabs->GetCurSel(), 1);
              ASSERT_TRUE(PumpUntil([&] { return Shown(pm, L"label.err.msg2"); }));
              EXPECT_EQ(TextOf(pm, L"label.err.msg2"), L"同步成功!");
              EXPECT_FALSE(Shown(pm, L"panel.button"));
            });
  EXPECT_TRUE(owner_.WaitFor(WM_CLOUD_TUNNELS_FETCHED));
  std::string list = Curl({CloudUrl("/zelt/rds/api/app/list/g")});
  EXPECT_NE(list.find("\"appName\":\"web\""), std::string::npos) << list;
  EXPECT_GT(Tunnels().at(0).cloud_id, 0);
}

TEST_F(TunnelDialogsTest, UploadToACloudThatIsDownOffersARetry) {
  SetSetting(L"TunnelCloudHost", L"127.0.0.1:" + std::to_wstring(FreeLoopbackPort()));
  RunDialog([&] { return zelt::app::OpenVerifySyncBox(owner_.hwnd(), session_.get()); },
            [&](CWindowWnd&, CPaintManagerUI& pm) {
              pm.FindControl(L"edit.sync.pwd")->SetText(L"QWPL_908172");
              Click(pm, L"button.ok");
              ASSERT_TRUE(PumpUntil([&] { return Shown(pm, L"label.err.msg2"); }));
              EXPECT_EQ(TextOf(pm, L"label.err.msg2"), L"同步失败! [code:-1]");
              EXPECT_TRUE(Shown(pm, L"panel.button"));
              pm.FindControl(L"label.err.msg2")->SetText(L"");
              Click(pm, L"button.retry");
              ASSERT_TRUE(PumpUntil([&] { return !TextOf(pm, L"label.err.msg2").empty(); }));
              EXPECT_EQ(TextOf(pm, L"label.err.msg2"), L"同步失败! [code:-1]");
            });
  EXPECT_EQ(owner_.Count(WM_CLOUD_TUNNELS_FETCHED), 0u);
}

}  // namespace
}  // namespace zelt::test
