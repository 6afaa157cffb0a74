// The login history of LoginModule (and User::UpdateLoginStatus).
#include <gtest/gtest.h>

#include "common/text.h"
#include "session/login_module.h"
#include "tests/store/store_fixture.h"

namespace zelt::test {
namespace {

class LoginHistoryTest : public StoreTest {
 protected:
  LoginModule login_{&user_};
};

TEST_F(LoginHistoryTest, FirstReadCreatesTheTableAndFindsNothing) {
  std::vector<LoginModule::History>* histories = login_.GetHistoriesFromDB();
  ASSERT_NE(histories, nullptr);
  EXPECT_TRUE(histories->empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM pragma_table_info('tb_yx_login')"), 8);
  EXPECT_EQ(login_.GetHistoriesFromDB(), histories);  // the same owned vector
}

TEST_F(LoginHistoryTest, SaveKeepsOneRowForTheLastLogin) {
  login_.GetHistoriesFromDB();
  EXPECT_TRUE(login_.SaveLoginInfo(L"g1", L"alice", L"pw1", true, false));
  EXPECT_TRUE(login_.SaveLoginInfo(L"g2", L"bob", L"pw2", false, true));
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_login"), 1);

  LoginModule fresh(&user_);
  auto* histories = fresh.GetHistoriesFromDB();
  ASSERT_EQ(histories->size(), 1u);
  const LoginModule::History& h = histories->front();
  EXPECT_EQ(h.group, L"g2");
  EXPECT_EQ(h.username, L"bob");
  EXPECT_EQ(h.pwd, L"pw2");
  EXPECT_EQ(h.kind, 2);
  EXPECT_EQ(h.logout, 0);
  EXPECT_GT(h.login_time, 0);
  EXPECT_EQ(Scalar("SELECT remember_pwd FROM tb_yx_login"), 0);
}

TEST_F(LoginHistoryTest, SavingWithoutTheTableFails) {
  EXPECT_FALSE(login_.SaveLoginInfo(L"g", L"u", L"p", true, true));
}

TEST_F(LoginHistoryTest, ReadingTwiceDoesNotListTheRowTwice) {
  login_.GetHistoriesFromDB();
  login_.SaveLoginInfo(L"g", L"u", L"p", false, false);
  login_.GetHistoriesFromDB();
  login_.UpdateLoginFlag(0, 1);
  auto* histories = login_.GetHistoriesFromDB();
  ASSERT_EQ(histories->size(), 1u);
  EXPECT_EQ(histories->front().kind, 1);  // refreshed from the row
}

TEST_F(LoginHistoryTest, FlagsSetKindAndAutoLoginImpliesRemember) {
  const struct {
    bool remember, autologin;  // as saved
    int kind, value;           // UpdateLoginFlag arguments
    bool changed;
    int remember_after, auto_after, history_kind;
  } cases[] = {
      {false, false, 0, 1, true, 1, 0, 1},  {true, false, 0, 0, true, 0, 0, 0},
      {false, false, 1, 1, true, 1, 1, 2},  {true, true, 1, 0, true, 1, 0, 1},
      {false, false, 2, 1, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
    SetUp();
    LoginModule login(&user_);
    login.GetHistoriesFromDB();
    login.SaveLoginInfo(L"g", L"u", L"p", c.remember, c.autologin);
    EXPECT_EQ(login.UpdateLoginFlag(c.kind, c.value), c.changed);
    EXPECT_EQ(Scalar("SELECT remember_pwd FROM tb_yx_login"), c.remember_after);
    EXPECT_EQ(Scalar("SELECT auto_login FROM tb_yx_login"), c.auto_after);
    EXPECT_EQ(login.GetHistoriesFromDB()->front().kind, c.history_kind);
  }
  SetUp();
  EXPECT_FALSE(login_.UpdateLoginFlag(0, 1));  // no table
}

TEST_F(LoginHistoryTest, LogoutIsMarkedOnlyForAutomaticLogin) {
  EXPECT_FALSE(login_.UpdateLoginStatus(L"u"));  // no table yet
  login_.GetHistoriesFromDB();
  for (bool autologin : {false, true}) {
    SCOPED_TRACE(autologin);
    login_.SaveLoginInfo(L"g", L"用户", L"p", true, autologin);
    EXPECT_TRUE(login_.UpdateLoginStatus(L"用户"));
    EXPECT_EQ(Scalar("SELECT logout FROM tb_yx_login"), autologin ? 1 : 0);
    EXPECT_TRUE(login_.UpdateLoginStatus(L"someone else"));  // no row: nothing to mark
  }
  login_.SaveLoginInfo(L"g", L"用户", L"p", true, true);
  EXPECT_EQ(Scalar("SELECT logout FROM tb_yx_login"), 0);  // every save clears it
  EXPECT_TRUE(user_.UpdateLoginStatus(L"用户"));
  EXPECT_EQ(Scalar("SELECT logout FROM tb_yx_login"), 1);
}

TEST_F(LoginHistoryTest, DeleteHistoryNeedsTheUserInTheVector) {
  login_.GetHistoriesFromDB();
  login_.SaveLoginInfo(L"组", L"张三", L"密码", true, false);
  EXPECT_FALSE(login_.DeleteHistory(L"张三"));  // not read into the vector yet
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_login"), 1);

  auto* histories = login_.GetHistoriesFromDB();
  ASSERT_EQ(histories->size(), 1u);
  EXPECT_EQ(histories->front().username, L"张三");
  EXPECT_EQ(histories->front().group, L"组");
  EXPECT_FALSE(login_.DeleteHistory(L"张"));  // exact match only
  EXPECT_FALSE(login_.DeleteHistory(nullptr));
  EXPECT_TRUE(login_.DeleteHistory(L"张三"));
  EXPECT_TRUE(histories->empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_login"), 0);
}

TEST_F(LoginHistoryTest, AwkwardTextsRoundTrip) {
  const std::wstring texts[] = {L"o'brien", L"say \"hi\"",     L"back\\slash",
                                L"100%d%s", L"中文 ' \" \\ %", L"'); DELETE FROM tb_yx_login; --"};
  for (const auto& text : texts) {
    SCOPED_TRACE(unicode2utf8(text));
    SetUp();
    LoginModule login(&user_);
    login.GetHistoriesFromDB();
    ASSERT_TRUE(login.SaveLoginInfo(text, text, text, true, true));
    auto* histories = login.GetHistoriesFromDB();
    ASSERT_EQ(histories->size(), 1u);
    EXPECT_EQ(histories->front().group, text);
    EXPECT_EQ(histories->front().username, text);
    EXPECT_EQ(histories->front().pwd, text);
    EXPECT_TRUE(login.UpdateLoginStatus(text));
    EXPECT_EQ(Scalar("SELECT logout FROM tb_yx_login"), 1);
    EXPECT_TRUE(login.DeleteHistory(text.c_str()));
    EXPECT_EQ(Scalar("SELECT count(*) FROM tb_yx_login"), 0);
  }
}

TEST_F(LoginHistoryTest, ForeignLoginTableGivesNoHistory) {
  {
    CppSQLite3DB db;
    db.open(DbPath().c_str(), "qvro_5820413");
    db.execDML("CREATE TABLE tb_yx_login(x TEXT); INSERT INTO tb_yx_login VALUES('a');");
  }
  testing::internal::CaptureStderr();
  auto* histories = login_.GetHistoriesFromDB();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(histories->empty());
  EXPECT_NE(err.find("Invalid field name requested"), std::string::npos) << err;
}

}  // namespace
}  // namespace zelt::test
