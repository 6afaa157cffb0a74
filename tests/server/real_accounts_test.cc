// The system account backend on this machine's real accounts: two accounts with a random test
// prefix in a test group of their own, checked with getent and the shadow password, then
// deleted. Runs only as root; whatever happens, the accounts, their homes and the group go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "common/library_constants.h"
#include "common/rdp_password.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/host_command.h"
#include "platform/local_accounts.h"
#include "server/local_users.h"
#include "tests/support/fresh_places.h"

namespace zelt::test {
namespace {

using zelt::platform::RunCommand;

std::string RandomHex(int digits) {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < digits; ++i) out += "0123456789abcdef"[rd() % 16];
  return out;
}

// Removes the test's accounts, homes and group when the case ends, passed or not.
struct Cleanup {
  std::vector<std::string> users;
  std::string group;
  ~Cleanup() {
    for (const auto& user : users) {
      RunCommand({"userdel", "--", user});
      std::error_code ec;
      std::filesystem::remove_all("/home/" + user, ec);
    }
    if (!group.empty()) RunCommand({"groupdel", "--", group});
  }
};

using RealAccounts = FreshPlaces;

TEST_F(RealAccounts, CreatesChecksAndDeletesLinuxAccounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const char* program : {"useradd", "usermod", "chpasswd", "userdel", "groupadd", "getent"}) {
    if (zelt::platform::FindProgram(program).empty()) GTEST_SKIP() << "needs " << program;
  }
  const std::string prefix = "zt" + RandomHex(8);
  Cleanup cleanup;
  cleanup.users = {prefix + "a", prefix + "b"};
  cleanup.group = "ztg" + RandomHex(8);
  for (const auto& user : cleanup.users)
    ASSERT_NE(RunCommand({"getent", "passwd", user}).exit_code, 0) << user << " exists already";
  ASSERT_EQ(RunCommand({"groupadd", "--", cleanup.group}).exit_code, 0);
  SetVantorConfig(zelt::common::kSettingsSection, L"AccountBackend", L"system");
  SetVantorConfig(zelt::common::kSettingsSection, L"RemoteDesktopGroup",
                  zelt::platform::Utf8ToWide(cleanup.group).c_str());
  auto accounts = zelt::platform::MakeSystemAccounts(cleanup.group);

  for (const auto& user : cleanup.users) {
    const std::wstring name = zelt::platform::Utf8ToWide(user);
    std::wstring password;
    ASSERT_TRUE(zelt::common::DeriveRdpPassword(L"grp", name, &password));
    bool existed = true;
    ASSERT_TRUE(AddUser(nullptr, name, password, existed)) << user;
    EXPECT_FALSE(existed);
    EXPECT_TRUE(AddUser(nullptr, name, password, existed));
    EXPECT_TRUE(existed);
    EXPECT_TRUE(AddUserToRemoteGroup(name));
    EXPECT_FALSE(AddUserToRemoteGroup(name));

    zelt::platform::CommandResult entry = RunCommand({"getent", "passwd", user});
    EXPECT_EQ(entry.exit_code, 0);
    EXPECT_EQ(entry.output.rfind(user + ":", 0), 0u) << entry.output;
    EXPECT_EQ(accounts->CheckPassword(name, password), 0u);
    EXPECT_EQ(accounts->CheckPassword(name, L"not-the-password"),
              zelt::platform::kNerrInvalidPassword);
  }
  zelt::platform::CommandResult group = RunCommand({"getent", "group", cleanup.group});
  for (const auto& user : cleanup.users)
    EXPECT_NE(group.output.find(user), std::string::npos) << group.output;

  std::vector<std::wstring> listed;
  ListUsers(nullptr, listed);
  for (const auto& user : cleanup.users) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), zelt::platform::Utf8ToWide(user)),
              listed.end());
  }
  // Root and the system accounts are never changed.
  EXPECT_FALSE(DelLocalUser(nullptr, L"root"));
  EXPECT_EQ(MondifyPassword(L"root", L"x"), 0);

  for (const auto& user : cleanup.users) {
    EXPECT_TRUE(DelLocalUser(nullptr, zelt::platform::Utf8ToWide(user)));
    EXPECT_NE(RunCommand({"getent", "passwd", user}).exit_code, 0);
  }
}

}  // namespace
}  // namespace zelt::test
