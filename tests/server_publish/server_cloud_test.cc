// Publishing, listing, binding, renaming, unbinding and deleting against a real zelt-cloudd,
// through the background operations the server program starts, with the files the service
// stored compared byte for byte with the ones the server wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/hashing.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/png_writer.h"
#include "server/publish_api.h"
#include "tests/server_publish/icon_fixture.h"
#include "tests/server_publish/publish_fixture.h"
#include "tests/support/recording_window.h"

namespace zelt::test {
namespace {

std::wstring W(const std::string& s) { return zelt::platform::Utf8ToWide(s); }

class CloudPublishTest : public PublishFixture {
 protected:
  // Runs one background operation and gives the wParam of its message as a result code.
  template <class Start>
  int Run(UINT message, Start start) {
    RecordingWindow window;
    start(window.hwnd());
    RecordingWindow::Record r;
    EXPECT_TRUE(window.WaitFor(message, &r, std::chrono::seconds(30)));
    return static_cast<int>(static_cast<LPARAM>(r.wparam));
  }

  // Publishes `name` with an icon, as the server program does after reading a shortcut.
  int Publish(const std::wstring& name, const std::string& icon_png) {
    if (!icon_png.empty())
      WriteFile(zelt::platform::WideToUtf8(zelt::publish::DataFile(name + L".ico")), icon_png);
    return Run(WM_CREATE_APP_RESULT,
               [&](HWND h) { user_->CreateApp(h, L"C:\\Apps\\" + name + L".exe", name); });
  }

  // Waits until the service holds `count` icons (they go up on a worker of their own).
  bool WaitForCloudIcons(size_t count) {
    return WaitUntil([&] { return CloudFiles(".ico").size() == count; }, std::chrono::seconds(20));
  }
};

TEST_F(CloudPublishTest, PublishListBindRenameUnbindDelete) {
  StartCloud();
  const std::string png = zelt::platform::EncodePng(IconPattern(32, 32, 16, true));
  ASSERT_EQ(Publish(L"Notepad", png), 0);
  const std::string rdp = ReadFile(DataFile("Notepad.rdp"));
  ASSERT_GT(rdp.size(), 99u);

  // The service keeps exactly the bytes written here, and the table its answer.
  EXPECT_EQ(CloudFiles(".rdp"), std::vector<std::string>{rdp});
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  const std::int64_t id = rows[0].cloud_id;
  EXPECT_GT(id, 0);
  EXPECT_EQ(rows[0].group, "g1");
  EXPECT_EQ(rows[0].app, "Notepad");
  EXPECT_EQ(rows[0].file_name, "Notepad.rdp");
  EXPECT_EQ(rows[0].suffix, "rdp");
  EXPECT_EQ(rows[0].md5, zelt::platform::WideToUtf8(MD5(rdp.c_str())));
  EXPECT_EQ(rows[0].size, static_cast<std::int64_t>(rdp.size()));
  EXPECT_EQ(user_->GetCloudAppID(L"Notepad"), id);
  // The icon now carries the cloud id, and the service holds the same bytes.
  ASSERT_TRUE(WaitForCloudIcons(1));
  EXPECT_EQ(CloudFiles(".ico"), std::vector<std::string>{png});
  EXPECT_EQ(ReadFile(DataFile(std::to_string(id) + ".ico")), png);
  EXPECT_TRUE(ReadFile(DataFile("Notepad.ico")).empty());

  // Publishing the same name again refreshes the file; the row keeps its other values.
  ASSERT_EQ(Publish(L"Notepad", ""), 0);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].created, rows[0].created);

  // The group's list mirrored into the table; a stale local row goes.
  ASSERT_TRUE(user_->UpdateAppInfo(L"g1", L"Stale", L"", L"Stale.rdp", "rdp", "m", 1, 999));
  EXPECT_EQ(Run(WM_APPS_BY_GROUP_RESULT, [&](HWND h) { user_->GetAppsByGroup(h, L"g1"); }), 0);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].app, "Notepad");
  EXPECT_EQ(rows[0].cloud_id, id);

  EXPECT_EQ(Run(WM_SET_USER_AUTH_RESULT,
                [&](HWND h) {
                  user_->SetUserAuth(h, L"Notepad", {L"alice", L"张三"});
                }),
            0);
  EXPECT_EQ(Run(WM_APP_BIND_USERS_RESULT, [&](HWND h) { user_->GetAppBindUsers(h, L"Notepad"); }),
            0);
  auto users = user_->getAuthUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].username, L"alice");
  EXPECT_EQ(users[1].username, L"张三");
  EXPECT_EQ(users[0].app_id, id);

  RecordingWindow window({WM_APP_NAME_UPDATED});
  user_->UpdateSoftwareName(window.hwnd(), L"记事本 \"Pro\" 100%", static_cast<std::int32_t>(id));
  ASSERT_TRUE(WaitUntil([&] { return window.Count(WM_APP_NAME_UPDATED) == 2; }));
  EXPECT_EQ(window.Records()[0].text, L"记事本 \"Pro\" 100%");
  EXPECT_EQ(window.Records()[1].wparam, 0u);
  EXPECT_EQ(Rows()[0].custom, "记事本 \"Pro\" 100%");
  EXPECT_EQ(Run(WM_APPS_BY_GROUP_RESULT, [&](HWND h) { user_->GetAppsByGroup(h, L"g1"); }), 0);
  EXPECT_EQ(Rows()[0].custom, "记事本 \"Pro\" 100%");

  EXPECT_EQ(Run(WM_UNBIND_ALL_USERS_RESULT, [&](HWND h) { user_->UnBindAllUsers(h, L"Notepad"); }),
            0);
  EXPECT_EQ(Run(WM_APP_BIND_USERS_RESULT, [&](HWND h) { user_->GetAppBindUsers(h, L"Notepad"); }),
            0);
  EXPECT_TRUE(user_->getAuthUsers().empty());
  EXPECT_EQ(Run(WM_DELETE_USERS_RESULT, [&](HWND h) { user_->DeleteUsers(h, {L"alice"}); }), 0);

  EXPECT_EQ(Run(WM_DELETE_APP_RESULT, [&](HWND h) { user_->DeleteApp(h, {L"Notepad"}); }), 0);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(ReadFile(DataFile("Notepad.rdp")).empty());
  EXPECT_TRUE(CloudFiles(".rdp").empty());
  // The service refuses what it does not know, with its status as the code.
  EXPECT_EQ(
      Run(WM_SET_USER_AUTH_RESULT, [&](HWND h) { user_->SetUserAuth(h, L"Notepad", {L"a"}); }), -2);
}

TEST_F(CloudPublishTest, NamesWithBlanksQuotesPercentAndChineseArriveWhole) {
  StartCloud();
  const std::wstring names[] = {L"My App", L"记事本", L"say \"hi\"", L"100% sure", L"Tom&Jerry=1?"};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(zelt::platform::WideToUtf8(name));
    EXPECT_EQ(Publish(name, ""), 0);
  }
  ASSERT_EQ(user_->api_getAppsByGroup(nullptr, L"g1"), 0);
  std::vector<std::string> stored;
  for (const Row& r : Rows()) stored.push_back(r.app);
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> want;
  for (const std::wstring& n : names) want.push_back(zelt::platform::WideToUtf8(n));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(stored, want);
  // The service logged the encoded queries.
  std::string log = cloud_->Output();
  EXPECT_NE(log.find("upload?groupName=g1&appName=My%20App "), std::string::npos);
  EXPECT_NE(log.find("appName=%E8%AE%B0%E4%BA%8B%E6%9C%AC "), std::string::npos);
  EXPECT_NE(log.find("appName=Tom%26Jerry%3D1%3F "), std::string::npos);
  EXPECT_EQ(CloudFiles(".rdp").size(), 5u);
}

TEST_F(CloudPublishTest, TokenOfTheServiceComesFromTheSettings) {
  std::string token_file = MakeTempDir("token") + "/token";
  WriteFile(token_file, "t0ken\n");
  StartCloud({"--token-file", token_file});
  // Without the token the service refuses the upload (status 403): nothing is recorded.
  EXPECT_EQ(Publish(L"Locked", ""), -2);
  EXPECT_TRUE(Rows().empty());
  SetVantorConfig(L"Settings", L"CloudToken", L"t0ken");
  const std::string png = zelt::platform::EncodePng(IconPattern(16, 16, 3));
  EXPECT_EQ(Publish(L"Locked", png), 0);
  ASSERT_TRUE(WaitForCloudIcons(1));
  EXPECT_EQ(CloudFiles(".ico"), std::vector<std::string>{png});
  std::int32_t id = user_->GetCloudAppID(L"Locked");
  EXPECT_EQ(Run(WM_APP_NAME_UPDATED, [&](HWND h) { user_->UpdateSoftwareName(h, L"Open", id); }),
            0);
  EXPECT_EQ(Run(WM_SET_USER_AUTH_RESULT, [&](HWND h) { user_->SetUserAuth(h, L"Locked", {L"a"}); }),
            0);
  EXPECT_EQ(Run(WM_DELETE_APP_RESULT, [&](HWND h) { user_->DeleteApp(h, {L"Locked"}); }), 0);
}

TEST_F(CloudPublishTest, ServiceThatIsGone) {
  StartCloud();
  cloud_->Stop();
  EXPECT_EQ(Publish(L"Notepad", ""), -2);
  EXPECT_EQ(Run(WM_APPS_BY_GROUP_RESULT, [&](HWND h) { user_->GetAppsByGroup(h, L"g1"); }), -1);
  EXPECT_EQ(Run(WM_DELETE_APP_RESULT, [&](HWND h) { user_->DeleteApp(h, {L"Notepad"}); }), -1);
  // The local file stays when the cloud could not be told.
  EXPECT_FALSE(ReadFile(DataFile("Notepad.rdp")).empty());
}

}  // namespace
}  // namespace zelt::test
