// Tunnel, scene-tunnel, sync and application-cache records, and the connection cache.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/text.h"
#include "store/store_config.h"
#include "store/tunnel_cache.h"
#include "tests/store/store_fixture.h"

namespace zelt::test {
namespace {

class TunnelRecordsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    LogIn(L"g", L"u");
    user_.InitDB();
    user_.UpdateDB();
  }

  // A tunnel of the session's user; returns its id (0 when the save failed).
  int64_t Save(const std::wstring& name, const std::wstring& server_ports = L"[3389,22]",
               const std::wstring& client_ports = L"[13389,10022]") {
    if (!user_.SaveTunnelInfo(L"g", L"u", name, L"peer", L"127.0.0.1", server_ports, L"127.0.0.1",
                              client_ports, 0, 0, 0))
      return 0;
    return Scalar("SELECT max(id) FROM tb_yx_tunnel");
  }

  User::TunnelInfo Listed(int64_t id) {
    for (auto& info : user_.GetTunnelList(L"g", L"u"))
      if (info.id == id) return info;
    ADD_FAILURE() << "tunnel " << id << " not listed";
    return {};
  }

  static std::vector<int> Types(const User::TunnelInfo& info) {
    std::vector<int> types;
    for (const auto& pair : info.port_pairs) types.push_back(pair.conn_type);
    return types;
  }
};

TEST(PortPairsTest, ClientArrayDecidesThePairs) {
  const struct {
    const wchar_t* server;
    const wchar_t* client;
    bool ok;
    std::vector<std::pair<int, int>> pairs;  // client, server
  } cases[] = {
      {L"[3389,22]", L"[13389,10022]", true, {{13389, 3389}, {10022, 22}}},
      {L"[3389]", L"[13389,10022]", true, {{13389, 3389}, {10022, 0}}},
      {L"[3389,22]", L"[13389]", true, {{13389, 3389}}},
      {L"[\"3389\"]", L"[\"13389\"]", true, {{13389, 3389}}},
      {L"[]", L"[]", true, {}},
      {L"3389", L"13389", false, {}},
      {L"[3389", L"[13389]", false, {}},
      {L"{\"a\":1}", L"[1]", false, {}},
      {L"", L"", false, {}},
      {L"[3389]", L"[null]", true, {{0, 3389}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.server << " / " << c.client);
    bool ok = !c.ok;
    auto pairs = zelt::store::ParsePortPairs(c.server, c.client, &ok);
    EXPECT_EQ(ok, c.ok);
    std::vector<std::pair<int, int>> got;
    for (const auto& p : pairs) {
      got.emplace_back(p.client_port, p.server_port);
      EXPECT_EQ(p.conn_type, 0);
    }
    EXPECT_EQ(got, c.pairs);
  }
}

TEST(PortPairsTest, FixedShapeReaderAgreesWithTheGeneralParser) {
  const wchar_t* texts[] = {L"[1]",
                            L" [ 1 , 2 ] ",
                            L"[\t3389,\n22]\r\n",
                            L"[-1]",
                            L"[-0]",
                            L"[0]",
                            L"[01]",
                            L"[1.0]",
                            L"[1e3]",
                            L"[999999999]",
                            L"[2147483647]",
                            L"[2147483648]",
                            L"[12345678901]",
                            L"[1,]",
                            L"[,1]",
                            L"[1 2]",
                            L"[1]x",
                            L"[1] // note",
                            L"[true]",
                            L"[\"7\"]",
                            L"[-]",
                            L"[--1]",
                            L"[+1]",
                            L"[]",
                            L"[ ]",
                            L" ",
                            L"[1]]",
                            L"[[1]]",
                            L"[1,2,3,4,5,6,7,8,9,10,11,12]",
                            L"[\x0663]",
                            L"[1,\x3000 2]"};
  for (const wchar_t* text : texts) {
    for (const wchar_t* other : {L"[7,8]", L"[\"7\"]"}) {
      for (bool text_is_client : {true, false}) {
        const std::wstring client = text_is_client ? text : other;
        const std::wstring server = text_is_client ? other : text;
        SCOPED_TRACE(testing::Message() << "server " << server << ", client " << client);
        bool fast_ok = false, general_ok = false;
        auto fast = zelt::store::ParsePortPairs(server, client, &fast_ok);
        auto general = zelt::store::ParsePortPairsGeneral(server, client, &general_ok);
        EXPECT_EQ(fast_ok, general_ok);
        ASSERT_EQ(fast.size(), general.size());
        for (size_t i = 0; i < fast.size(); ++i) {
          EXPECT_EQ(fast[i].client_port, general[i].client_port) << i;
          EXPECT_EQ(fast[i].server_port, general[i].server_port) << i;
        }
      }
    }
  }
}

TEST_F(TunnelRecordsTest, TextsRoundTripExactly) {
  const std::wstring names[] = {L"say \"hi\"",         L"o'brien",
                                L"back\\slash\\",      L"100% %s %d",
                                L"隧道 \"一\" ' \\ %", L"\"); DROP TABLE tb_yx_tunnel; --"};
  for (const auto& name : names) {
    SCOPED_TRACE(unicode2utf8(name));
    int64_t id = Save(name);
    ASSERT_NE(id, 0);
    EXPECT_TRUE(user_.CheckSamenameTunnelName(L"g", L"u", name));
    EXPECT_EQ(user_.GetTunnelInfo(id).tunnel_name, name);
    ASSERT_TRUE(user_.UpdateTunnelInfo(id, L"g", L"u", name + L"2", name, name, L"[1]", name,
                                       L"[2]", 1, 1));
    User::TunnelInfo info = Listed(id);
    EXPECT_EQ(info.tunnel_name, name + L"2");
    EXPECT_EQ(info.server_id, name);
    EXPECT_EQ(info.server_addr, name);
    EXPECT_EQ(info.client_addr, name);
    EXPECT_TRUE(
        user_.UpdateCloudID(77, L"g", L"u", name + L"2", name, name, L"[1]", name, L"[2]", 1, 1));
    EXPECT_EQ(user_.GetTunnelInfo(id).cloud_id, 77);
  }
  EXPECT_EQ(user_.GetTunnelCount(L"g", L"u"), 6);
}

TEST_F(TunnelRecordsTest, RecordsReadBackAsSaved) {
  ASSERT_TRUE(user_.SaveTunnelInfo(L"g", L"u", L"web", L"peer1", L"10.0.0.1", L"[80]", L"127.0.0.1",
                                   L"[8080]", 2, 1, 9000000000LL));
  ASSERT_TRUE(
      user_.SaveTunnelInfo(L"g", L"other", L"db", L"peer2", L"a", L"[1]", L"b", L"[2]", 0, 0, 0));
  auto list = user_.GetTunnelList(L"g", L"u");
  ASSERT_EQ(list.size(), 1u);
  const User::TunnelInfo& t = list[0];
  EXPECT_EQ(t.tunnel_name, L"web");
  EXPECT_EQ(t.server_id, L"peer1");
  EXPECT_EQ(t.server_addr, L"10.0.0.1");
  EXPECT_EQ(t.server_port, L"[80]");
  EXPECT_EQ(t.client_port, L"[8080]");
  EXPECT_EQ(t.tunnel_type, 2);
  EXPECT_EQ(t.tunnel_encrypt, 1);
  EXPECT_EQ(t.cloud_id, 9000000000LL);
  EXPECT_EQ(t.status, 0);
  ASSERT_EQ(t.port_pairs.size(), 1u);
  EXPECT_EQ(t.port_pairs[0].client_port, 8080);

  User::TunnelInfo one = user_.GetTunnelInfo(t.id);
  EXPECT_EQ(one.id, t.id);
  EXPECT_EQ(one.tunnel_name, L"web");
  EXPECT_TRUE(one.port_pairs.empty());
  User::TunnelInfo none = user_.GetTunnelInfo(t.id + 100);
  EXPECT_EQ(none.id, 0);
  EXPECT_TRUE(none.tunnel_name.empty());

  EXPECT_TRUE(user_.UpdateTunnelStatus(t.id, 1));
  auto on = user_.GetTunnelListByStatus(1);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].id, t.id);
  EXPECT_EQ(on[0].status, 1);
  EXPECT_TRUE(on[0].port_pairs.empty());
  EXPECT_TRUE(user_.GetTunnelListByStatus(0).empty());

  // The unique index refuses a second tunnel of the same name, peer and cloud id.
  EXPECT_FALSE(user_.SaveTunnelInfo(L"g", L"u", L"web", L"peer1", L"x", L"[1]", L"y", L"[2]", 0, 0,
                                    9000000000LL));
  EXPECT_TRUE(user_.RemoveTunnel(L"g", L"u"));
  EXPECT_FALSE(user_.RemoveTunnel(L"g", L"u"));
  EXPECT_EQ(user_.GetTunnelCount(L"g", L"other"), 1);
}

TEST_F(TunnelRecordsTest, SameNameIsCaseSensitiveAndRenameSkipsItself) {
  int64_t id = Save(L"Tunnel");
  Save(L"second");
  EXPECT_TRUE(user_.CheckSamenameTunnelName(L"g", L"u", L"Tunnel"));
  EXPECT_FALSE(user_.CheckSamenameTunnelName(L"g", L"u", L"tunnel"));
  EXPECT_FALSE(user_.CheckSamenameTunnelName(L"g", L"u", L"Tunnel "));
  EXPECT_FALSE(user_.CheckSamenameTunnelName(L"g", L"x", L"Tunnel"));
  EXPECT_FALSE(user_.CheckSamenameTunnelName(id, L"g", L"u", L"Tunnel"));
  EXPECT_TRUE(user_.CheckSamenameTunnelName(id, L"g", L"u", L"second"));
}

TEST_F(TunnelRecordsTest, ListingKeepsProbedTypesOfUnchangedPairs) {
  int64_t id = Save(L"t");
  EXPECT_EQ(Types(Listed(id)), (std::vector<int>{0, 0}));
  EXPECT_TRUE(user_.updateTunnelConnType2(id, 12, 3389, 13389));
  EXPECT_FALSE(user_.updateTunnelConnType2(id, 16, 3389, 10022));  // no such pair
  User::TunnelInfo info = Listed(id);
  EXPECT_EQ(Types(info), (std::vector<int>{12, 0}));
  EXPECT_EQ(info.conn_type, 16);  // the overall type is set even without a matching pair

  // Changing the first pair's client port forgets its type.
  ASSERT_TRUE(user_.UpdateTunnelInfo(id, L"g", L"u", L"t", L"peer", L"127.0.0.1", L"[3389,22]",
                                     L"127.0.0.1", L"[13390,10022]", 0, 0));
  user_.updateTunnelConnType(id, 16, 1);
  EXPECT_EQ(Types(Listed(id)), (std::vector<int>{0, 16}));

  User::TunnelInfo cached;
  ASSERT_TRUE(user_.getTunnelConnInfo(id, cached));
  EXPECT_EQ(cached.client_port, L"[13390,10022]");
  EXPECT_TRUE(user_.updateTunnelConnType(id, 5, 7));  // index outside: cached, nothing set
  ASSERT_TRUE(user_.getTunnelConnInfo(id, cached));
  EXPECT_EQ(Types(cached), (std::vector<int>{0, 16}));

  EXPECT_FALSE(user_.getTunnelConnInfo(id + 1, cached));
  EXPECT_FALSE(user_.updateTunnelConnType(id + 1, 5, 0));
  EXPECT_FALSE(user_.updateTunnelConnType2(id + 1, 5, 3389, 13389));
}

TEST_F(TunnelRecordsTest, SwitchingOffResetsCachedTypes) {
  int64_t id = Save(L"t");
  Listed(id);
  user_.updateTunnelConnType2(id, 12, 3389, 13389);
  user_.updateTunnelConnType2(id, 16, 22, 10022);
  EXPECT_TRUE(user_.UpdateTunnelStatus(id, 1));
  User::TunnelInfo cached;
  user_.getTunnelConnInfo(id, cached);
  EXPECT_EQ(cached.status, 1);
  EXPECT_EQ(Types(cached), (std::vector<int>{12, 16}));

  EXPECT_TRUE(user_.UpdateTunnelStatus(id, 0));
  User::TunnelInfo info = Listed(id);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.conn_type, 0);
  EXPECT_EQ(Types(info), (std::vector<int>{0, 0}));
}

TEST_F(TunnelRecordsTest, RemovingForgetsTheCacheAndNeedsNoListing) {
  int64_t listed = Save(L"a");
  int64_t unlisted = Save(L"b");
  User::TunnelInfo cached;
  Listed(listed);
  EXPECT_TRUE(user_.getTunnelConnInfo(listed, cached));
  EXPECT_TRUE(user_.RemoveTunnel(listed));
  EXPECT_FALSE(user_.getTunnelConnInfo(listed, cached));
  EXPECT_TRUE(user_.RemoveTunnel(unlisted));
  EXPECT_FALSE(user_.RemoveTunnel(unlisted));
  EXPECT_EQ(user_.GetTunnelCount(L"g", L"u"), 0);
}

TEST_F(TunnelRecordsTest, BadPortColumnListsTheTunnelWithoutPairs) {
  int64_t id = Save(L"t", L"3389", L"not json");
  testing::internal::CaptureStderr();
  User::TunnelInfo info = Listed(id);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(info.port_pairs.empty());
  EXPECT_EQ(info.client_port, L"not json");
  EXPECT_NE(err.find("not a JSON array"), std::string::npos) << err;
}

TEST_F(TunnelRecordsTest, SceneTunnelsOfTheSessionUser) {
  EXPECT_EQ(user_.GetDefaultTunnelListByStatus(1).size(), 0u);
  EXPECT_TRUE(user_.UpdateDefaultTunnelStatus(L"g", L"u", 22, 99999, 1));  // client port unused
  EXPECT_TRUE(user_.UpdateDefaultTunnelServerId(L"g", L"u", L"peer \"x\"", 22, 0));
  EXPECT_FALSE(user_.UpdateDefaultTunnelStatus(L"g", L"u", 8080, 8080, 1));
  auto on = user_.GetDefaultTunnelListByStatus(1);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].server_id, L"peer \"x\"");
  EXPECT_EQ(on[0].server_port, L"22");
  EXPECT_EQ(on[0].client_port, L"10022");
  EXPECT_EQ(on[0].server_addr, L"127.0.0.1");
  EXPECT_EQ(on[0].client_addr, L"127.0.0.1");
  EXPECT_EQ(on[0].status, 1);
  EXPECT_TRUE(on[0].tunnel_name.empty());
  EXPECT_EQ(user_.GetDefaultTunnelListByStatus(0).size(), 3u);
}

TEST_F(TunnelRecordsTest, SyncSwitchAndPassword) {
  EXPECT_EQ(user_.GetSyncCloudFlag(), 1);
  EXPECT_TRUE(user_.UpdateSyncCloud(0));
  EXPECT_EQ(user_.GetSyncCloudFlag(), 0);
  EXPECT_TRUE(user_.CheckSyncPwd("QWPL_908172"));
  for (const std::string& wrong : std::vector<std::string>{
           "qwpl_908172", "", "QWPL_90817", "QWPL_908172 ", std::string("QWPL_908172\0", 12)})
    EXPECT_FALSE(user_.CheckSyncPwd(wrong)) << wrong;
  EXPECT_TRUE(user_.UpdateSyncFlag(1));
  EXPECT_EQ(Scalar("SELECT sync_flag FROM tb_yx_sync"), 1);

  // Before login nothing is read or written, and the file is not even opened.
  LogIn(L"", L"u");
  std::filesystem::remove(DbPath());
  EXPECT_EQ(user_.GetSyncCloudFlag(), 0);
  EXPECT_FALSE(user_.UpdateSyncCloud(1));
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
}

TEST_F(TunnelRecordsTest, AppCacheKeepsTheFirstEntry) {
  const std::wstring app = L"记事本 \"notepad\" 100%";
  EXPECT_TRUE(user_.UpdateAppCache(7, app, L"g", L"server-1", 3389));
  EXPECT_FALSE(user_.UpdateAppCache(7, app, L"g", L"server-2", 3390));  // already cached
  EXPECT_EQ(user_.GetServerIDByApp(7, app, L"g"), L"server-1");
  EXPECT_EQ(user_.GetServerRemotePortByApp(7, app, L"g"), 3389);
  EXPECT_EQ(user_.GetServerIDByApp(8, app, L"g"), L"");
  EXPECT_EQ(user_.GetServerIDByApp(7, L"", L"g"), L"");
  EXPECT_EQ(user_.GetServerRemotePortByApp(7, app, L""), 0);

  LogIn(L"g", L"someone else");  // the user always comes from the session
  EXPECT_EQ(user_.GetServerIDByApp(7, app, L"g"), L"");
  EXPECT_FALSE(user_.RemoteAppCache(7, app, L"g"));
  LogIn(L"g", L"u");
  EXPECT_TRUE(user_.RemoteAppCache(7, app, L"g"));
  EXPECT_EQ(user_.GetServerRemotePortByApp(7, app, L"g"), 0);
}

TEST_F(TunnelRecordsTest, MissingTablesGiveDefaults) {
  std::filesystem::remove(DbPath());
  User::TunnelInfo info;
  EXPECT_FALSE(user_.SaveTunnelInfo(L"g", L"u", L"t", L"p", L"a", L"[1]", L"b", L"[2]", 0, 0, 0));
  EXPECT_TRUE(user_.GetTunnelList(L"g", L"u").empty());
  EXPECT_TRUE(user_.GetTunnelListByStatus(0).empty());
  EXPECT_EQ(user_.GetTunnelCount(L"g", L"u"), 0);
  EXPECT_FALSE(user_.RemoveTunnel(int64_t{1}));
  EXPECT_FALSE(user_.UpdateTunnelStatus(1, 1));
  EXPECT_FALSE(user_.CheckSamenameTunnelName(L"g", L"u", L"t"));
  EXPECT_TRUE(user_.GetDefaultTunnelListByStatus(0).empty());
  EXPECT_FALSE(user_.UpdateDefaultTunnelStatus(L"g", L"u", 22, 22, 1));
  EXPECT_EQ(user_.GetSyncCloudFlag(), 0);
  EXPECT_FALSE(user_.CheckSyncPwd("QWPL_908172"));
  EXPECT_FALSE(user_.UpdateSyncFlag(1));
  EXPECT_FALSE(user_.UpdateAppCache(1, L"a", L"g", L"s", 1));
  EXPECT_EQ(user_.GetServerIDByApp(1, L"a", L"g"), L"");
}

TEST_F(TunnelRecordsTest, LockedDatabaseGivesDefaultsQuickly) {
  int64_t id = Save(L"t");
  CppSQLite3DB holder;
  holder.open(DbPath().c_str());
  ASSERT_EQ(holder.execDML("BEGIN EXCLUSIVE;"), 0);
  zelt::store::SetBusyTimeoutForTesting(50);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(user_.SaveTunnelInfo(L"g", L"u", L"x", L"p", L"a", L"[1]", L"b", L"[2]", 0, 0, 0));
  EXPECT_TRUE(user_.GetTunnelList(L"g", L"u").empty());
  EXPECT_FALSE(user_.UpdateTunnelStatus(id, 1));
  EXPECT_EQ(user_.GetTunnelCount(L"g", L"u"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  zelt::store::SetBusyTimeoutForTesting(60000);
  holder.execDML("COMMIT;");
  EXPECT_NE(err.find("SQLITE_BUSY[5]: database is locked"), std::string::npos) << err;
  EXPECT_EQ(user_.GetTunnelCount(L"g", L"u"), 1);
}

TEST_F(TunnelRecordsTest, ConcurrentWritersLoseNoRows) {
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::wstring name = L"t" + std::to_wstring(t) + L"-" + std::to_wstring(i);
        if (!user_.SaveTunnelInfo(L"g", L"u", name, L"p", L"a", L"[1]", L"b", L"[2]", 0, 0, 0))
          ++failures;
        if (i % 5 == 0) user_.GetTunnelList(L"g", L"u");
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(user_.GetTunnelCount(L"g", L"u"), kThreads * kEach);
  EXPECT_EQ(user_.GetTunnelList(L"g", L"u").size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace zelt::test
