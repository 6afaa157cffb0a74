// The account rules and the recorded account store: Windows' answers, salted hashes instead of
// passwords, group membership, renaming and paged enumeration.
#include "platform/local_accounts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "tests/server/host_fixture.h"

namespace zelt::test {
namespace {

using namespace zelt::platform;

TEST(AccountNames, FollowWindowsRules) {
  const struct {
    std::wstring name;
    bool valid;
  } cases[] = {
      {L"alice", true},
      {L"g1_user.two-x", true},
      {L"王小明", true},
      {std::wstring(20, L'a'), true},
      {std::wstring(21, L'a'), false},
      {L"", false},
      {L"...", false},
      {L". .", false},
      {L"a.b", true},
      {L"bob\r", false},
      {std::wstring(L"a\0b", 3), false},
      {L"tab\there", false},
      {L"a/b", false},
      {L"a\\b", false},
      {L"a[b", false},
      {L"a]b", false},
      {L"a:b", false},
      {L"a;b", false},
      {L"a|b", false},
      {L"a=b", false},
      {L"a,b", false},
      {L"a+b", false},
      {L"a*b", false},
      {L"a?b", false},
      {L"a<b", false},
      {L"a>b", false},
      {L"a\"b", false},
      {L"a@b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidAccountName(c.name), c.valid) << c.name.size();
}

class RecordedAccountStore : public HostTest {
 protected:
  static constexpr DWORD kFlags = UF_SCRIPT | UF_NORMAL_ACCOUNT | UF_DONT_EXPIRE_PASSWD;
  std::unique_ptr<LocalAccounts> accounts_ = MakeRecordedAccounts();
};

TEST_F(RecordedAccountStore, AddsOnceAndKeepsOnlyAHash) {
  ASSERT_EQ(accounts_->AddUser(L"alice", L"Pw-alice-1", USER_PRIV_USER, kFlags), 0u);
  EXPECT_EQ(accounts_->AddUser(L"ALICE", L"other", USER_PRIV_USER, kFlags), kNerrUserExists);
  EXPECT_EQ(accounts_->AddUser(L"a:b", L"x", USER_PRIV_USER, kFlags), kNerrBadUsername);
  EXPECT_EQ(accounts_->CheckPassword(L"alice", L"Pw-alice-1"), 0u);
  EXPECT_EQ(accounts_->CheckPassword(L"alice", L"other"), kNerrInvalidPassword);
  EXPECT_EQ(accounts_->CheckPassword(L"nobody", L"x"), kNerrUserNotFound);
  for (const auto& entry : std::filesystem::directory_iterator(RegistryDir())) {
    EXPECT_EQ(ReadFile(entry.path().string()).find("Pw-alice-1"), std::string::npos);
  }
  std::vector<AccountInfo> page;
  DWORD resume = 0;
  ASSERT_EQ(accounts_->EnumUsers(&resume, 10, &page), 0u);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].flags, kFlags);
  EXPECT_EQ(page[0].privilege, USER_PRIV_USER);
}

TEST_F(RecordedAccountStore, GroupTakesAMemberOnce) {
  ASSERT_EQ(accounts_->AddUser(L"bob", L"pw", USER_PRIV_USER, kFlags), 0u);
  EXPECT_FALSE(accounts_->IsRemoteDesktopMember(L"bob"));
  EXPECT_EQ(accounts_->AddRemoteDesktopMember(L"bob"), 0u);
  EXPECT_TRUE(accounts_->IsRemoteDesktopMember(L"BOB"));
  EXPECT_EQ(accounts_->AddRemoteDesktopMember(L"bob"), kNerrMemberInAlias);
  EXPECT_EQ(accounts_->AddRemoteDesktopMember(L"ghost"), kNerrNoSuchMember);
  // Deleting the account takes it out of the group too.
  EXPECT_EQ(accounts_->DeleteUser(L"bob"), 0u);
  EXPECT_EQ(accounts_->DeleteUser(L"bob"), kNerrUserNotFound);
  EXPECT_TRUE(Hive::ValueNames(kRecordedRemoteDesktopUsersKey).empty());
}

TEST_F(RecordedAccountStore, RenamesAndChangesPasswords) {
  ASSERT_EQ(accounts_->AddUser(L"carol", L"old", USER_PRIV_USER, kFlags), 0u);
  ASSERT_EQ(accounts_->AddUser(L"dave", L"pw", USER_PRIV_USER, kFlags), 0u);
  ASSERT_EQ(accounts_->AddRemoteDesktopMember(L"carol"), 0u);
  EXPECT_EQ(accounts_->RenameUser(L"carol", L"dave"), kNerrUserExists);
  EXPECT_EQ(accounts_->RenameUser(L"ghost", L"x"), kNerrUserNotFound);
  EXPECT_EQ(accounts_->RenameUser(L"carol", L"bad/name"), kNerrBadUsername);
  ASSERT_EQ(accounts_->RenameUser(L"carol", L"carla"), 0u);
  EXPECT_EQ(accounts_->CheckPassword(L"carla", L"old"), 0u);
  EXPECT_TRUE(accounts_->IsRemoteDesktopMember(L"carla"));
  EXPECT_FALSE(accounts_->IsRemoteDesktopMember(L"carol"));

  EXPECT_EQ(accounts_->ChangePassword(L"carla", L"wrong", L"new"), kNerrInvalidPassword);
  EXPECT_EQ(accounts_->ChangePassword(L"carla", L"old", L"new"), 0u);
  EXPECT_EQ(accounts_->CheckPassword(L"carla", L"new"), 0u);
  EXPECT_EQ(accounts_->SetPassword(L"carla", L"third"), 0u);
  EXPECT_EQ(accounts_->CheckPassword(L"carla", L"third"), 0u);
  EXPECT_EQ(accounts_->SetPassword(L"ghost", L"x"), kNerrUserNotFound);
}

TEST_F(RecordedAccountStore, EnumeratesInPages) {
  std::vector<AccountInfo> page;
  DWORD resume = 0;
  EXPECT_EQ(accounts_->EnumUsers(&resume, 2, &page), 0u);  // none yet
  EXPECT_TRUE(page.empty());
  for (const wchar_t* name : {L"u3", L"u1", L"U2", L"u4", L"u5"})
    ASSERT_EQ(accounts_->AddUser(name, L"pw", USER_PRIV_USER, kFlags), 0u);
  std::vector<std::wstring> names;
  DWORD err;
  int pages = 0;
  do {
    err = accounts_->EnumUsers(&resume, 2, &page);
    for (const auto& a : page) names.push_back(a.name);
    ++pages;
  } while (err == kNerrMoreData && pages < 10);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"u1", L"U2", L"u3", L"u4", L"u5"}));
}

TEST_F(RecordedAccountStore, ReadOnlyHiveRefusesNewAccounts) {
  SetEnv("ZELT_REGISTRY_HKLM_READONLY", "1");
  EXPECT_EQ(accounts_->AddUser(L"erin", L"pw", USER_PRIV_USER, kFlags), kNerrAccessDenied);
}

}  // namespace
}  // namespace zelt::test
