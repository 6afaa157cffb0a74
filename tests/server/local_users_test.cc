// Local accounts on the recorded backend, the server database (schema and tb_yx_users), the
// batch creation with its bad inputs, and the server's background operations on the host.
#include "server/local_users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/library_constants.h"
#include "common/log.h"
#include "common/rdp_password.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/local_accounts.h"
#include "platform/paths.h"
#include "server/host_settings.h"
#include "session/user.h"
#include "store/cpp_sqlite3.h"
#include "tests/server/host_fixture.h"
#include "tests/support/recording_window.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

std::string LogText() {
  return ReadFile(zelt::platform::WideToUtf8(zelt::common::LogFilePath(std::time(nullptr))));
}

std::vector<std::wstring> Accounts() {
  std::vector<std::wstring> names;
  EXPECT_EQ(ListUsers(nullptr, names), 0);
  return names;
}

class ServerAccounts : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    fs::create_directories(zelt::platform::AppDataDir() + "/ZELT-RDS");
    // Made here, after the case's own data folder is in place.
    session_ = std::make_unique<User>();
    session_->SetGroup(L"grp");
  }

  std::string BatchFile(const std::string& content) {
    const std::string path = MakeTempDir("batch") + "/users.txt";
    WriteFile(path, content);
    return path;
  }
  int RunBatch(const std::string& content) {
    return session_->api_createLocalUsers(nullptr, zelt::platform::Utf8ToWide(BatchFile(content)));
  }

  // The database, opened as every record operation opens it.
  std::vector<std::string> Rows(const std::string& sql) {
    CppSQLite3DB db;
    db.open(session_->db_path().c_str());
    std::vector<std::string> rows;
    for (CppSQLite3Query q = db.execQuery(sql.c_str()); !q.eof(); q.nextRow())
      rows.push_back(q.getStringField(0, "<null>"));
    return rows;
  }

  std::unique_ptr<User> session_;
};

TEST_F(ServerAccounts, AddUserTellsNewFromExisting) {
  bool existed = true;
  ASSERT_TRUE(AddUser(nullptr, L"alice", L"pw-1", existed));
  EXPECT_FALSE(existed);
  ASSERT_TRUE(AddUser(L"", L"Alice", L"pw-2", existed));
  EXPECT_TRUE(existed);
  EXPECT_EQ(LogText(), "");  // an existing account is no failure

  EXPECT_FALSE(AddUser(nullptr, L"a:b", L"secret-pw", existed));
  EXPECT_FALSE(existed);
  EXPECT_FALSE(AddUser(L"\\\\otherhost", L"bob", L"secret-pw", existed));
  const std::string log = LogText();
  EXPECT_NE(log.find(": === create user: a:b, ret: 2202 === \r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": === create user: bob, ret: 53 === \r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-pw"), std::string::npos);
  EXPECT_EQ(Accounts(), std::vector<std::wstring>{L"alice"});
}

TEST_F(ServerAccounts, AccountOperations) {
  bool existed = false;
  ASSERT_TRUE(AddUser(nullptr, L"carol", L"pw-old", existed));
  EXPECT_TRUE(AddUserToRemoteGroup(L"carol"));
  EXPECT_FALSE(AddUserToRemoteGroup(L"carol"));  // a second membership is refused
  EXPECT_FALSE(AddUserToRemoteGroup(L"ghost"));

  EXPECT_EQ(MondifyPassword(L"carol", L"pw-new"), 1);
  EXPECT_EQ(MondifyPassword(L"", L"carol", L"wrong", L"pw-3"), 0);
  EXPECT_EQ(MondifyPassword(L"", L"carol", L"pw-new", L"pw-3"), 1);
  EXPECT_EQ(MondifyPassword(L"ghost", L"x"), 0);
  EXPECT_TRUE(MondUserName(L"ignored", L"carol", L"carla"));
  EXPECT_FALSE(MondUserName(L"ignored", L"carol", L"carla"));
  EXPECT_EQ(zelt::platform::MakeRecordedAccounts()->CheckPassword(L"carla", L"pw-3"), 0u);

  std::vector<std::wstring> names{L"kept"};
  EXPECT_EQ(ListUsers(nullptr, names), 0);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"carla"}));
  EXPECT_EQ(ListUsers(L"\\\\otherhost", names), 0);
  EXPECT_EQ(names.size(), 2u);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::string> printed = GetAdminUserList();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t-- carla\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Total of 1 users\n\n");
  EXPECT_EQ(printed, std::vector<std::string>{"carla"});

  EXPECT_TRUE(DelLocalUser(nullptr, L"carla"));
  EXPECT_FALSE(DelLocalUser(nullptr, L"carla"));
  EXPECT_TRUE(Accounts().empty());
}

TEST_F(ServerAccounts, SchemaOnFreshAndCompleteDatabase) {
  session_->InitDB();
  const std::vector<std::string> tables =
      Rows("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'tb_yx_%' ORDER BY 1;");
  EXPECT_EQ(tables, (std::vector<std::string>{"tb_yx_apps", "tb_yx_proxy", "tb_yx_users"}));
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY 1;"),
            (std::vector<std::string>{"app_index", "user_index"}));
  const std::string schema_sql = "SELECT sql FROM sqlite_master ORDER BY name;";
  const std::vector<std::string> before = Rows(schema_sql);
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const std::string& sql) {
    return sql.find("'customAppName' TEXT") != std::string::npos;
  }));

  // A second run and the migration change nothing in a complete file.
  testing::internal::CaptureStderr();
  session_->InitDB();
  session_->UpdateDB();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Rows(schema_sql), before);
}

TEST_F(ServerAccounts, UpdateAddsTheColumnToOlderFiles) {
  {
    CppSQLite3DB db;
    db.open(session_->db_path().c_str());
    db.execDML(
        "CREATE TABLE 'tb_yx_apps' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
        "'groupName' TEXT NOT NULL,'appName' TEXT NOT NULL);");
  }
  session_->UpdateDB();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM pragma_table_info('tb_yx_apps') WHERE "
                 "name='customAppName';"),
            std::vector<std::string>{"1"});
}

TEST_F(ServerAccounts, UsersTableKeepsOneRowPerName) {
  EXPECT_FALSE(session_->CreateUser(L"before-init"));  // no table yet
  session_->InitDB();
  EXPECT_TRUE(session_->CreateUser(L"u1"));
  EXPECT_FALSE(session_->CreateUser(L"u1"));
  EXPECT_TRUE(session_->CreateUser(L"say \"hi\""));
  EXPECT_TRUE(session_->CreateUser(L"用户"));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM tb_yx_users WHERE name = 'u1';"),
            std::vector<std::string>{"1"});
  std::vector<std::wstring> names = session_->GetUsersFromDB();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"say \"hi\"", L"u1", L"用户"}));
  EXPECT_TRUE(session_->DeleteUser(L"u1"));
  EXPECT_FALSE(session_->DeleteUser(L"u1"));
  EXPECT_EQ(session_->GetUsersFromDB().size(), 2u);
}

TEST_F(ServerAccounts, BatchCreatesAccountsWithTheSharedPassword) {
  session_->InitDB();
  ASSERT_EQ(RunBatch("a\n\nb\n"), 0);
  EXPECT_EQ(Accounts(), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(session_->GetUsersFromDB(), (std::vector<std::wstring>{L"a", L"b"}));
  auto accounts = zelt::platform::MakeRecordedAccounts();
  std::wstring password;
  ASSERT_TRUE(zelt::common::DeriveRdpPassword(L"grp", L"a", &password));
  EXPECT_EQ(accounts->CheckPassword(L"a", password), 0u);
  EXPECT_TRUE(accounts->IsRemoteDesktopMember(L"b"));
  EXPECT_EQ(LogText().find(zelt::platform::WideToUtf8(password)), std::string::npos);

  // Naming existing accounts again still counts; the table keeps one row each.
  EXPECT_EQ(RunBatch("a\nb"), 0);
  EXPECT_EQ(session_->GetUsersFromDB().size(), 2u);
}

TEST_F(ServerAccounts, BatchBadInput) {
  session_->InitDB();
  const std::string long_line(2000, 'x');
  const struct {
    const char* what;
    std::string content;
    int result;
    std::vector<std::wstring> accounts;
    std::string log;
  } cases[] = {
      {"CR LF", "c1\r\nc2\r\n", -1, {}, "batch line 1 skipped: not a valid account name: c1?"},
      {"long line",
       "first\n" + long_line + "\nafter\n",
       0,
       {L"first"},
       "batch line 2 does not fit 1024 bytes; reading stops"},
      {"invalid UTF-8", "bad\xff\xfe\ngood\n", 0, {L"good"}, "batch line 1 skipped: not UTF-8"},
      {"NUL", std::string("nu\0l\nok", 7), 0, {L"ok"}, "batch line 1 skipped: NUL byte"},
      {"too long", "abcdefghijklmnopqrstu\n", -1, {}, "not a valid account name"},
      {"only dots", "...\n", -1, {}, "not a valid account name: ..."},
      {"empty", "\n\n", -1, {}, ""},
  };
  for (const auto& c : cases) {
    for (const auto& name : Accounts()) DelLocalUser(nullptr, name);
    const size_t log_before = LogText().size();
    EXPECT_EQ(RunBatch(c.content), c.result) << c.what;
    EXPECT_EQ(Accounts(), c.accounts) << c.what;
    EXPECT_NE(LogText().substr(log_before).find(c.log), std::string::npos) << c.what;
  }
  // The longest line that fits the buffer is read; one byte more ends the file.
  for (const auto& name : Accounts()) DelLocalUser(nullptr, name);
  EXPECT_EQ(RunBatch(std::string(1022, ' ') + "\nfits\n"), 0);
  EXPECT_EQ(Accounts(), std::vector<std::wstring>{L"fits"});
  EXPECT_EQ(RunBatch(std::string(1023, ' ') + "\nlate\n"), -1);
  EXPECT_EQ(Accounts(), std::vector<std::wstring>{L"fits"});

  EXPECT_EQ(session_->api_createLocalUsers(nullptr, L"/nonexistent/users.txt"), -1);
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  EXPECT_EQ(RunBatch("denied\n"), -1);
  EXPECT_NE(LogText().find(": === create user: denied, ret: 5 === "), std::string::npos);
}

TEST_F(ServerAccounts, BackgroundOperationsReport) {
  session_->InitDB();
  zelt::server::SetServiceStopPauseForTesting(50);
  RecordingWindow window;
  RecordingWindow::Record r;

  session_->CreateLocalUsers(window.hwnd(), zelt::platform::Utf8ToWide(BatchFile("w1\nw2\n")));
  ASSERT_TRUE(window.WaitFor(WM_CREATE_LOCAL_USERS_RESULT, &r, std::chrono::seconds(30)));
  EXPECT_EQ(r.wparam, 0u);
  EXPECT_EQ(session_->GetUsersFromDB(), (std::vector<std::wstring>{L"w1", L"w2"}));

  session_->ModifyRDPPort(window.hwnd(), 1024);
  ASSERT_TRUE(window.WaitFor(WM_MODIFY_RDP_PORT_RESULT, &r));
  EXPECT_EQ(r.wparam, 0u);

  // Restoring asks for 3389 whatever the port is; without a service the restart fails, which
  // still counts as success.
  ASSERT_TRUE(SeedRdpHost(4000));
  session_->RestoreRDPPort(window.hwnd());
  ASSERT_TRUE(window.WaitFor(WM_RESTORE_RDP_PORT_RESULT, &r, std::chrono::seconds(30)));
  EXPECT_EQ(r.wparam, 1u);
  EXPECT_EQ(GetRemotePort(), 3389);

  ASSERT_TRUE(DescribeService(L"TermService", L"sleep 60"));
  session_->ControlService(window.hwnd(), false);  // already stopped
  ASSERT_TRUE(window.WaitFor(WM_CONTROL_SERVICE_RESULT, &r, std::chrono::seconds(30)));
  EXPECT_EQ(r.wparam, 0u);
  EXPECT_EQ(r.lparam, 0);
  session_->ControlService(window.hwnd(), true);
  ASSERT_TRUE(WaitUntil([&] { return window.Count(WM_CONTROL_SERVICE_RESULT) == 2; },
                        std::chrono::seconds(30)));
  r = window.Records().back();
  EXPECT_EQ(r.message, WM_CONTROL_SERVICE_RESULT);
  EXPECT_EQ(r.wparam, 1u);
  EXPECT_EQ(r.lparam, 1);
}

}  // namespace
}  // namespace zelt::test
