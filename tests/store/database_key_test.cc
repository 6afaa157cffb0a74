// The own key of each database: new files get one, old files under the shared key are re-keyed
// without losing a row (also when the re-keying is killed half-way), and a copy that is not this
// user's on this machine is moved aside for a fresh database instead of breaking the program.
#include "store/database_key.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/data_protection.h"
#include "platform/system_info.h"
#include "session/login_module.h"
#include "tests/store/store_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

constexpr char kLegacyKey[] = "qvro_5820413";
constexpr int kTunnels = 300;  // enough rows for the file to span a few dozen pages

class DatabaseKeyTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (!saved_) {  // cases that loop over a table call SetUp again
      const char* old = getenv("ZELT_MACHINE_ID_FILE");
      saved_machine_ = old ? std::optional<std::string>(old) : std::nullopt;
      saved_ = true;
    }
    machine_file_ = MakeTempDir("machine") + "/machine-id";
    WriteFile(machine_file_, "0123456789abcdef0123456789abcdef\n");
    SetEnv("ZELT_MACHINE_ID_FILE", machine_file_.c_str());
  }
  void TearDown() override {
    SetEnv("ZELT_MACHINE_ID_FILE", saved_machine_ ? saved_machine_->c_str() : nullptr);
    SetEnv("ZELT_APPDATA", (TempRoot() + "/appdata").c_str());
  }

  std::string KeyFile() const { return store::KeyFileOf(DbPath()); }
  std::string PendingKeyFile() const { return store::PendingKeyFileOf(DbPath()); }

  // Whether `path` reads with `key` as it is, without the store's open.
  static bool OpensWith(const std::string& path, const std::string& key, int* tunnels = nullptr) {
    try {
      CppSQLite3DB db;
      db.openUtf8(path, key);
      db.execScalar("SELECT count(*) FROM sqlite_master;");
      if (tunnels) *tunnels = db.execScalar("SELECT count(*) FROM tb_yx_tunnel;");
      return true;
    } catch (const CppSQLite3Exception&) {
      return false;
    }
  }

  // The key sealed in `key_file`, opened as this user on this machine.
  static std::string SealedKey(const std::string& key_file) {
    std::string key;
    EXPECT_EQ(platform::UnprotectDataIn(fs::path(key_file).parent_path().string(),
                                        ReadFile(key_file), &key, nullptr),
              platform::Unprotected::kOpened);
    return key;
  }

  // Every tunnel row and the login row, as text, read through the store's own open.
  std::string Dump() {
    return Text(
               "SELECT group_concat(id || '|' || tunnel_name || '|' || server_port || '|' || "
               "client_port, ';') FROM (SELECT * FROM tb_yx_tunnel ORDER BY id)") +
           "#" + Text("SELECT groupname || '|' || username || '|' || pwd FROM tb_yx_login");
  }

  // A client database as the program wrote it before databases had keys of their own: tables,
  // tunnels and a remembered login, under the shared key `key`.
  void MakeOldDatabase(const std::string& key = kLegacyKey) {
    LogIn(L"g", L"u");
    user_.InitDB();
    user_.UpdateDB();
    LoginModule login(&user_);
    login.GetHistoriesFromDB();
    login.SaveLoginInfo(L"g", L"\x5F20\x4E09", L"secret", true, false);
    {
      CppSQLite3DB db;
      db.open(DbPath().c_str());
      db.execDML("BEGIN;");
      for (int i = 0; i < kTunnels; ++i) {
        db.execDML(
            "INSERT INTO tb_yx_tunnel(groupname, username, tunnel_name, server_id, server_addr, "
            "server_port, client_addr, client_port) VALUES('g', 'u', ?, 'peer', '127.0.0.1', "
            "'[3389,22]', '127.0.0.1', '[13389,10022]');",
            {"tunnel " + std::to_string(i) + std::string(40, 'x')});
      }
      db.execDML("COMMIT;");
      db.rekey(key);
    }
    fs::remove(KeyFile());
    ASSERT_TRUE(OpensWith(DbPath(), key));
    ASSERT_FALSE(fs::exists(KeyFile()));
  }

  static std::string LogText() {
    const std::wstring path = common::LogFilePath(static_cast<std::int64_t>(std::time(nullptr)));
    return fs::exists(unicode2utf8(path)) ? ReadFile(unicode2utf8(path)) : std::string();
  }

  // Files of the data folder whose names start with `prefix`.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string machine_file_;

 private:
  std::optional<std::string> saved_machine_;
  bool saved_ = false;
};

TEST_F(DatabaseKeyTest, NewDatabaseHasARandomKeyOfItsOwn) {
  user_.InitDB();
  ASSERT_TRUE(fs::exists(KeyFile()));
  EXPECT_FALSE(fs::exists(PendingKeyFile()));
  EXPECT_EQ(fs::status(KeyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(OpensWith(DbPath(), kLegacyKey)) << "a new database opened with the shared key";
  EXPECT_FALSE(OpensWith(DbPath(), ""));
  const std::string key = SealedKey(KeyFile());
  EXPECT_EQ(key.size(), 32u);
  EXPECT_TRUE(OpensWith(DbPath(), key));
  EXPECT_EQ(ReadFile(KeyFile()).find(key), std::string::npos) << "key stored in the clear";

  // Same page format as before: page 1 is encrypted whole, header included.
  const std::string head = ReadFile(DbPath()).substr(0, 24);
  EXPECT_NE(head.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_NE(head.substr(21, 3), "\x40\x20\x20");

  // Another database gets another key.
  const std::string other = MakeTempDir("other") + "/other.db";
  CppSQLite3DB db;
  db.open(other.c_str());
  db.execDML("CREATE TABLE t(a);");
  EXPECT_NE(SealedKey(store::KeyFileOf(other)), key);
  EXPECT_FALSE(OpensWith(other, key));
}

TEST_F(DatabaseKeyTest, OldDatabaseIsReKeyedOnFirstUseAndKeepsEveryRow) {
  const struct {
    const char* what;
    const wchar_t* setting;  // DatabaseKey in the settings; null: not set
    const char* key;
  } cases[] = {{"default shared key", nullptr, kLegacyKey},
               {"shared key from the settings", L"another key", "another key"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.setting) SetVantorConfig(L"Settings", L"DatabaseKey", c.setting);
    MakeOldDatabase(c.key);
    const std::string before = [&] {
      CppSQLite3DB db;  // read the old way, so the store's open does not re-key it yet
      db.openUtf8(DbPath(), c.key);
      CppSQLite3Query q = db.execQuery(
          "SELECT group_concat(id || '|' || tunnel_name || '|' || server_port || '|' || "
          "client_port, ';') FROM (SELECT * FROM tb_yx_tunnel ORDER BY id)");
      std::string tunnels = q.getStringField(0);
      q.finalize();
      CppSQLite3Query login =
          db.execQuery("SELECT groupname || '|' || username || '|' || pwd FROM tb_yx_login");
      return tunnels + "#" + login.getStringField(0);
    }();

    testing::internal::CaptureStderr();
    EXPECT_EQ(user_.GetTunnelList(L"g", L"u").size(), static_cast<size_t>(kTunnels));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("re-keyed from the shared key to a key of its own"), std::string::npos)
        << err;

    EXPECT_EQ(Dump(), before);
    EXPECT_NE(before.find("g|\xE5\xBC\xA0\xE4\xB8\x89|secret"), std::string::npos);
    EXPECT_FALSE(OpensWith(DbPath(), c.key)) << "still opens with the shared key";
    EXPECT_TRUE(OpensWith(DbPath(), SealedKey(KeyFile())));
    EXPECT_FALSE(fs::exists(PendingKeyFile()));
    EXPECT_TRUE(FilesStartingWith("zelt_client.db.unreadable").empty());
    LoginModule login(&user_);
    auto* histories = login.GetHistoriesFromDB();
    ASSERT_EQ(histories->size(), 1u);
    EXPECT_EQ(histories->front().username, L"\x5F20\x4E09");
    SetVantorConfig(L"Settings", L"DatabaseKey", L"qvro_5820413");
  }
}

TEST_F(DatabaseKeyTest, KillDuringReKeyingLeavesADatabaseThatOpens) {
  MakeOldDatabase();
  const std::string old_bytes = ReadFile(DbPath());
  const std::string child =
      (fs::path(platform::ExecutablePath()).parent_path() / "store_rekey_crash_child").string();
  auto run = [&](long kill_at, std::string* output) {
    ChildProcess process;
    EXPECT_TRUE(process.Start({child, DbPath(), std::to_string(kill_at)}));
    int status = process.Wait(std::chrono::seconds(60));
    *output = process.Output();
    return status;
  };
  auto reset = [&] {
    for (const std::string& f : {KeyFile(), PendingKeyFile(), DbPath() + "-journal"}) fs::remove(f);
    WriteFile(DbPath(), old_bytes);
  };

  // A run left alone counts the writes of a whole re-keying.
  std::string output;
  ASSERT_EQ(run(0, &output), 0) << output;
  ASSERT_NE(output.find("rows " + std::to_string(kTunnels)), std::string::npos) << output;
  const long writes = std::stol(output.substr(output.find("writes ") + 7));
  ASSERT_GT(writes, 20) << output;
  EXPECT_FALSE(OpensWith(DbPath(), kLegacyKey));

  // Killed before the first write, in the journal, between the journal and the pages, among
  // the pages and before the last write.
  for (long kill_at : {1L, 2L, writes / 4, writes / 2, writes * 3 / 4, writes - 1, writes}) {
    SCOPED_TRACE("killed before write " + std::to_string(kill_at) + " of " +
                 std::to_string(writes));
    reset();
    const int status = run(kill_at, &output);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << output;
    ASSERT_TRUE(fs::exists(PendingKeyFile()));

    // What the crash left opens with the old key (its journal played back) or the new one;
    // each is tried on a copy, so neither attempt disturbs the other.
    const std::string pending_key = SealedKey(PendingKeyFile());
    auto copy_opens_with = [&](const std::string& key) {
      const std::string copy = MakeTempDir("copy") + "/zelt_client.db";
      fs::copy_file(DbPath(), copy);
      if (fs::exists(DbPath() + "-journal"))
        fs::copy_file(DbPath() + "-journal", copy + "-journal");
      int rows = 0;
      return OpensWith(copy, key, &rows) && rows == kTunnels;
    };
    EXPECT_TRUE(copy_opens_with(kLegacyKey) || copy_opens_with(pending_key));

    // The program's next open finishes the work.
    testing::internal::CaptureStderr();
    EXPECT_EQ(user_.GetTunnelList(L"g", L"u").size(), static_cast<size_t>(kTunnels));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(PendingKeyFile()));
    EXPECT_FALSE(fs::exists(DbPath() + "-journal"));
    EXPECT_FALSE(OpensWith(DbPath(), kLegacyKey));
    EXPECT_TRUE(OpensWith(DbPath(), SealedKey(KeyFile())));
    EXPECT_TRUE(FilesStartingWith("zelt_client.db.unreadable").empty());
  }
}

TEST_F(DatabaseKeyTest, CopyForAnotherMachineOrUserIsMovedAsideForAFreshDatabase) {
  const struct {
    const char* what;
    bool other_machine;  // else: the copy meets another user's key in the new folder
  } cases[] = {{"another machine", true}, {"another user's data folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    LogIn(L"g", L"u");
    user_.InitDB();
    ASSERT_TRUE(user_.SaveTunnelInfo(L"g", L"u", L"t", L"p", L"a", L"[1]", L"b", L"[2]", 0, 0, 0));

    // The whole data folder, or just the database and its key, copied into another one.
    const std::string appdata = MakeTempDir("copy-appdata");
    const std::string copied = appdata + "/ZELT-RDS";
    fs::create_directories(copied);
    if (c.other_machine) {
      fs::copy(folder_, copied, fs::copy_options::recursive);
      WriteFile(machine_file_, "fedcba9876543210fedcba9876543210\n");
    } else {
      std::string unused;
      ASSERT_TRUE(platform::ProtectDataIn(copied, "x", L"", &unused));  // that user's own key
      for (const char* name : {"/zelt_client.db", "/zelt_client.db.key"})
        fs::copy_file(folder_ + name, copied + name);
    }
    const std::string db_bytes = ReadFile(copied + "/zelt_client.db");
    SetEnv("ZELT_APPDATA", appdata.c_str());
    User other;
    other.SetGroup(L"g");
    other.SetUsername(L"u");

    testing::internal::CaptureStderr();
    EXPECT_TRUE(other.GetTunnelList(L"g", L"u").empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("zelt_client.db cannot be opened by this user on this machine"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("moved aside to zelt_client.db.unreadable-"), std::string::npos) << err;
    EXPECT_NE(LogText().find("moved aside to zelt_client.db.unreadable-"), std::string::npos);

    // Renamed with its key, never deleted; a fresh database under a new key took its place.
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(copied)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".unreadable-") != std::string::npos) aside.push_back(name);
    }
    std::sort(aside.begin(), aside.end());
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_EQ(ReadFile(copied + "/" + aside[0]), db_bytes);
    EXPECT_EQ(aside[1], aside[0] + ".key");
    other.InitDB();
    EXPECT_TRUE(
        other.SaveTunnelInfo(L"g", L"u", L"new", L"p", L"a", L"[1]", L"b", L"[2]", 0, 0, 0));
    EXPECT_EQ(other.GetTunnelList(L"g", L"u").size(), 1u);
    WriteFile(machine_file_, "0123456789abcdef0123456789abcdef\n");
    SetEnv("ZELT_APPDATA", (TempRoot() + "/appdata").c_str());
  }
}

TEST_F(DatabaseKeyTest, UnreadableFilesWithoutAKeyAreMovedAsideToo) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"garbage", [](const std::string& p) { WriteFile(p, std::string(4096, 'x')); }},
      {"under an unknown key",
       [](const std::string& p) {
         CppSQLite3DB db;
         db.open(p.c_str(), "not the key");
         db.execDML("CREATE TABLE t(a);");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.make(DbPath());
    const std::string before = ReadFile(DbPath());
    LogIn(L"g", L"u");
    testing::internal::CaptureStderr();
    user_.InitDB();
    user_.UpdateDB();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("moved aside"), std::string::npos) << err;
    const auto aside = FilesStartingWith("zelt_client.db.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(folder_ + "/" + aside[0]), before);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_default_tunnel"), 4);
  }
}

TEST_F(DatabaseKeyTest, WithoutMachineIdentityNothingIsMovedOrMade) {
  user_.InitDB();
  ASSERT_TRUE(user_.SaveTunnelInfo(L"g", L"u", L"t", L"p", L"a", L"[1]", L"b", L"[2]", 0, 0, 0));
  const std::string db_bytes = ReadFile(DbPath()), key_bytes = ReadFile(KeyFile());

  // Another process (none of this one's remembered keys) finds no machine identity.
  const std::string child =
      (fs::path(platform::ExecutablePath()).parent_path() / "store_rekey_crash_child").string();
  WriteFile(machine_file_, "");
  ChildProcess process;
  ASSERT_TRUE(process.Start({child, DbPath(), "0"}));
  EXPECT_EQ(process.Wait(std::chrono::seconds(60)), 1 << 8) << process.Output();
  EXPECT_NE(process.Output().find("the key cannot be opened now"), std::string::npos)
      << process.Output();
  EXPECT_EQ(ReadFile(DbPath()), db_bytes);
  EXPECT_EQ(ReadFile(KeyFile()), key_bytes);
  EXPECT_TRUE(FilesStartingWith("zelt_client.db.unreadable").empty());

  // Nor can a new database be keyed: it is refused, not created under a weaker key.
  const std::string fresh = MakeTempDir("fresh") + "/fresh.db";
  CppSQLite3DB db;
  EXPECT_THROW(db.open(fresh.c_str()), CppSQLite3Exception);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(DatabaseKeyTest, OldFilePutBackBesideANewerKeyIsReKeyed) {
  MakeOldDatabase();
  const std::string old_bytes = ReadFile(DbPath());
  user_.GetTunnelList(L"g", L"u");  // re-keyed
  WriteFile(DbPath(), old_bytes);   // an old backup restored over it
  testing::internal::CaptureStderr();
  EXPECT_EQ(user_.GetTunnelList(L"g", L"u").size(), static_cast<size_t>(kTunnels));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("set aside"), std::string::npos) << err;
  EXPECT_EQ(FilesStartingWith("zelt_client.db.key.stale-").size(), 1u);
  EXPECT_FALSE(OpensWith(DbPath(), kLegacyKey));
  EXPECT_TRUE(OpensWith(DbPath(), SealedKey(KeyFile())));
}

TEST_F(DatabaseKeyTest, ConcurrentFirstUseReKeysOnce) {
  MakeOldDatabase();
  const std::string child =
      (fs::path(platform::ExecutablePath()).parent_path() / "store_rekey_crash_child").string();
  // Two other processes and four threads of this one open the old file at the same time.
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 2; ++i) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(children.back()->Start({child, DbPath(), "0"}));
  }
  std::atomic<int> full{0};
  std::vector<std::thread> threads;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (user_.GetTunnelList(L"g", L"u").size() == static_cast<size_t>(kTunnels)) ++full;
    });
  }
  for (auto& t : threads) t.join();
  testing::internal::GetCapturedStderr();
  for (auto& c : children) {
    EXPECT_EQ(c->Wait(std::chrono::seconds(60)), 0) << c->Output();
    EXPECT_NE(c->Output().find("rows " + std::to_string(kTunnels)), std::string::npos)
        << c->Output();
  }
  EXPECT_EQ(full.load(), 4);
  EXPECT_FALSE(fs::exists(PendingKeyFile()));
  EXPECT_TRUE(OpensWith(DbPath(), SealedKey(KeyFile())));
  EXPECT_EQ(FilesStartingWith("zelt_client.db.").size(), 1u) << "only the key file beside it";
}

}  // namespace
}  // namespace zelt::test
