// The catalogue of bound applications against a real zelt-cloudd (applications published the
// way the server does), and against scripted answers for what the service never says.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/library_constants.h"
#include "common/text.h"
#include "remoteapp/rdp_config.h"
#include "session/user.h"
#include "tests/remoteapp/cloud_service.h"
#include "tests/support/fresh_places.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_window.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

const char kNotepadRdp[] =
    "allow desktop composition:i:1\nfull address:s:127.0.0.1\nserver port:i:3389\n"
    "remoteapplicationmode:i:1\nremoteapplicationname:s:Notepad\n"
    "remoteapplicationprogram:s:||Notepad\n";
const char kCalcRdp[] =
    "full address:s:127.0.0.1\nserver port:i:3389\nremoteapplicationname:s:计算器\n";

class CatalogueTest : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    ClearProxyEnvironment();
    session_ = std::make_unique<User>();
    session_->SetGroup(L"g");
    session_->SetUsername(L"alice");
    folder_ = appdata_ + "/ZELT-RDS";
    fs::create_directories(folder_);
  }

  // Runs the catalogue and waits for its result and for `downloads` configuration downloads.
  int Fetch(bool refresh, size_t downloads) {
    size_t before = window_.Count(WM_RDP_CONFIG_RESULT);
    size_t lists = window_.Count(WM_APP_LIST_RESULT);
    session_->GetAppListByUser(window_.hwnd(), L"g", L"alice", refresh);
    EXPECT_TRUE(WaitUntil([&] { return window_.Count(WM_APP_LIST_RESULT) == lists + 1; }));
    EXPECT_TRUE(
        WaitUntil([&] { return window_.Count(WM_RDP_CONFIG_RESULT) == before + downloads; }));
    int result = 0;
    for (const auto& r : window_.Records()) {
      if (r.message == WM_APP_LIST_RESULT) result = static_cast<int>(r.wparam);
      if (r.message == WM_RDP_CONFIG_RESULT) {
        EXPECT_EQ(static_cast<int>(r.wparam), -1);
      }
    }
    return result;
  }

  std::string File(const std::string& name) { return ReadFile(folder_ + "/" + name); }

  std::string folder_;
  RecordingWindow window_;
  std::unique_ptr<User> session_;
};

class CatalogueWithCloudTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    cloud_.Start();
    notepad_ = cloud_.Publish("g", "Notepad", kNotepadRdp);
    calc_ = cloud_.Publish("g", "计算器", kCalcRdp);
    cloud_.UploadIcon("g", notepad_, "ICON-1");
    cloud_.SetDisplayName("g", notepad_, "记事本");
    cloud_.Bind("g", "Notepad", {"alice", "bob"});
    cloud_.Bind("g", "计算器", {"alice"});
    cloud_.Publish("g", "Paint", kCalcRdp);  // bound to nobody
  }

  CloudService cloud_;
  std::int64_t notepad_ = 0;
  std::int64_t calc_ = 0;
};

TEST_F(CatalogueWithCloudTest, ListsTheBoundApplicationsWithTheirFilesAndIcons) {
  session_->setNowOpenAppName(L"计算器");
  ASSERT_EQ(Fetch(false, 2), 0);
  std::vector<User::AppInfoMeta*> apps = session_->GetAppList();
  ASSERT_EQ(apps.size(), 2u);
  const User::AppInfoMeta* notepad = apps[0]->app_name == L"Notepad" ? apps[0] : apps[1];
  const User::AppInfoMeta* calc = notepad == apps[0] ? apps[1] : apps[0];
  EXPECT_EQ(notepad->app_id, notepad_);
  EXPECT_EQ(notepad->group_name, L"g");
  EXPECT_EQ(notepad->custom_app_name, L"记事本");
  EXPECT_EQ(notepad->file_name, L"Notepad.rdp");
  EXPECT_EQ(notepad->file_size, static_cast<std::int64_t>(strlen(kNotepadRdp)));
  EXPECT_EQ(notepad->file_suffix, "rdp");
  EXPECT_EQ(notepad->file_md5.size(), 32u);
  EXPECT_EQ(notepad->open_flag, 0);
  EXPECT_EQ(calc->app_id, calc_);
  EXPECT_EQ(calc->open_flag, 1);

  // The file as downloaded, adapted for this user.
  std::string rdp = File("Notepad.rdp");
  std::string expected_head = kNotepadRdp;
  expected_head.replace(expected_head.find(":s:Notepad\n"), 11, ":s:记事本\n");
  ASSERT_EQ(rdp.substr(0, expected_head.size()), expected_head);
  std::string tail = rdp.substr(expected_head.size());
  const std::string user_line = "username:s:alice\n";
  ASSERT_EQ(tail.substr(0, user_line.size()), user_line);
  ASSERT_EQ(tail.substr(user_line.size(), 14), zelt::remoteapp::kPasswordLine);
  std::string password;
  ASSERT_TRUE(zelt::remoteapp::DecryptRDPPassword(tail.substr(user_line.size() + 14), &password));
  EXPECT_EQ(s2ws(password), CreateRDPPassword(L"g", L"alice"));
  EXPECT_EQ(fs::status(folder_ + "/Notepad.rdp").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(File("计算器.rdp").substr(0, strlen(kCalcRdp)), kCalcRdp);
  EXPECT_EQ(File(std::to_string(notepad_) + ".ico"), "ICON-1");
  EXPECT_FALSE(fs::exists(folder_ + "/" + std::to_string(calc_) + ".ico"));
  EXPECT_FALSE(fs::exists(folder_ + "/Paint.rdp"));
  for (const auto& e : fs::directory_iterator(folder_)) {
    EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
  }
}

// Groups, user names and application names with characters that mean something in a URL, or
// that are not ASCII, reach the service as they are and come back unchanged.
TEST_F(CatalogueTest, ReservedAndNonAsciiNamesRoundTripThroughTheCloud) {
  struct Case {
    std::string group, user, app;
  } cases[] = {
      {"a&b", "u&v", "Tom&Jerry"}, {"g#1", "x#y", "C#"},
      {"q?x", "who?", "Why?"},     {"two words", "first last", "My App"},
      {"a/b", "c/d", "plain"},     {"100%", "50%", "9%"},
      {"a+b", "c+d", "e+f"},       {"研发部", "张三", "计算器"},
      {"x=y", "k=v&w", "a=b"},
  };
  CloudService cloud;
  cloud.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group + " / " + c.user + " / " + c.app);
    const std::string rdp = "remoteapplicationname:s:" + c.app + "\n";
    cloud.Publish(c.group, c.app, rdp);
    cloud.Bind(c.group, c.app, {c.user});
    session_->SetGroup(utf82unicode(c.group));
    session_->SetUsername(utf82unicode(c.user));
    size_t lists = window_.Count(WM_APP_LIST_RESULT);
    size_t files = window_.Count(WM_RDP_CONFIG_RESULT);
    session_->GetAppListByUser(window_.hwnd(), utf82unicode(c.group), utf82unicode(c.user), false);
    ASSERT_TRUE(WaitUntil([&] { return window_.Count(WM_APP_LIST_RESULT) == lists + 1; }));
    ASSERT_TRUE(WaitUntil([&] { return window_.Count(WM_RDP_CONFIG_RESULT) == files + 1; }));
    const std::vector<User::AppInfoMeta*> apps = session_->GetAppList();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]->app_name, utf82unicode(c.app));
    EXPECT_EQ(apps[0]->group_name, utf82unicode(c.group));
    const std::string file = File(c.app + ".rdp");
    EXPECT_EQ(file.substr(0, rdp.size()), rdp);
    EXPECT_NE(file.find("username:s:" + c.user + "\n"), std::string::npos);
  }
}

TEST_F(CatalogueWithCloudTest, KeepsWhatIsCompleteFetchesWhatIsShortAndDropsWhatIsUnbound) {
  WriteFile(folder_ + "/Notepad.rdp", "short");
  const std::string long_calc(strlen(kCalcRdp), 'x');
  WriteFile(folder_ + "/计算器.rdp", long_calc);
  WriteFile(folder_ + "/Old.rdp", "unbound");
  WriteFile(folder_ + "/KEEP.RDP", "capitals");
  WriteFile(folder_ + "/notes.rdp.txt", "other suffix");
  fs::create_directories(folder_ + "/sub");
  WriteFile(folder_ + "/sub/Old.rdp", "in a sub-folder");
  fs::create_directories(folder_ + "/folder.rdp");

  ASSERT_EQ(Fetch(false, 1), 0);
  EXPECT_EQ(File("Notepad.rdp").substr(0, 29), "allow desktop composition:i:1");
  EXPECT_EQ(File("计算器.rdp"), long_calc);
  EXPECT_FALSE(fs::exists(folder_ + "/Old.rdp"));
  EXPECT_EQ(File("KEEP.RDP"), "capitals");
  EXPECT_EQ(File("notes.rdp.txt"), "other suffix");
  EXPECT_EQ(File("sub/Old.rdp"), "in a sub-folder");
  EXPECT_TRUE(fs::is_directory(folder_ + "/folder.rdp"));

  // A refresh fetches every file and icon anew.
  cloud_.UploadIcon("g", notepad_, "ICON-2");
  ASSERT_EQ(Fetch(true, 2), 0);
  EXPECT_EQ(File("计算器.rdp").substr(0, strlen(kCalcRdp)), kCalcRdp);
  EXPECT_EQ(File(std::to_string(notepad_) + ".ico"), "ICON-2");
}

// Scripted answers: a list of one application, then what the test sets.
class CatalogueAnswersTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kAppHostKey,
                    s2ws("127.0.0.1:" + std::to_string(server_.port())).c_str());
  }

  void Answer(const std::string& status_and_body) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = status_and_body;
  }

  std::mutex mutex_;
  std::string answer_ =
      R"({"code":0,"data":[{"id":7,"groupName":"g","appName":"Word","fileSize":4,"appIcon":""}]})";
  HttpFixture server_{[this](const HttpRequestSeen& request) {
    if (request.target.find("/download?") != std::string::npos) return MakeReply(200, "rdp\n");
    std::lock_guard<std::mutex> lock(mutex_);
    if (answer_.rfind("HTTP ", 0) == 0) return MakeReply(std::stoi(answer_.substr(5)), "");
    return MakeReply(200, answer_);
  }};
};

TEST_F(CatalogueAnswersTest, FailuresKeepThePreviousListAndFiles) {
  ASSERT_EQ(Fetch(false, 1), 0);
  const std::vector<User::AppInfoMeta*> list = session_->GetAppList();
  ASSERT_EQ(list.size(), 1u);
  const std::string file = File("Word.rdp");
  WriteFile(folder_ + "/Stale.rdp", "not bound");
  struct {
    std::string answer;
    int result;
  } cases[] = {
      {R"({"code":1,"msg":"no"})", 1},
      {R"({"code":0})", 0},
      {R"({"code":0,"data":null})", 0},
      {R"({"code":0,"data":"Word"})", 0},
      {R"({"code":0,"data":{"id":7}})", 0},
      {"HTTP 500", -2},
      {"<b>not json</b>", -3},
      {R"({"data":[]})", -4},
  };
  for (const auto& c : cases) {
    Answer(c.answer);
    EXPECT_EQ(Fetch(false, 0), c.result) << c.answer;
    EXPECT_EQ(session_->GetAppList(), list) << c.answer;
    EXPECT_EQ(list[0]->app_name, L"Word");  // the records are still there
    EXPECT_EQ(File("Word.rdp"), file);
    EXPECT_TRUE(fs::exists(folder_ + "/Stale.rdp"));
  }
  // Nobody answers.
  SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kAppHostKey,
                  s2ws("127.0.0.1:" + std::to_string(FreeLoopbackPort())).c_str());
  EXPECT_EQ(Fetch(false, 0), -1);
  EXPECT_EQ(session_->GetAppList(), list);
}

TEST_F(CatalogueAnswersTest, OddMembersAndNamesNeverReachOutsideTheDataFolder) {
  WriteFile(appdata_ + "/evil.rdp", "outside");
  WriteFile(folder_ + "/Old.rdp", "unbound");
  Answer(R"({"code":0,"data":[
      3, "text", null,
      {"id":"8","appName":5,"fileSize":"9"},
      {"id":1,"appName":"../evil"}, {"id":2,"appName":"a/b"}, {"id":3,"appName":".."},
      {"id":4,"appName":"tab\there"}, {"id":5,"appName":"nul\u0000x"}, {"id":6,"appName":""},
      {"id":9,"appName":"Good","customAppName":["x"],"fileSize":"12","appIcon":7}]})");
  ASSERT_EQ(Fetch(false, 1), 0);
  std::vector<User::AppInfoMeta*> apps = session_->GetAppList();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->app_id, 9);
  EXPECT_EQ(apps[0]->app_name, L"Good");
  EXPECT_EQ(apps[0]->custom_app_name, L"");
  EXPECT_EQ(apps[0]->file_size, 0);
  EXPECT_EQ(ReadFile(appdata_ + "/evil.rdp"), "outside");
  EXPECT_FALSE(fs::exists(folder_ + "/Old.rdp"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) {
    if (e.path().extension() == ".rdp") names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Good.rdp"});

  // An empty list removes every configuration file directly in the folder.
  Answer(R"({"code":0,"data":[]})");
  ASSERT_EQ(Fetch(false, 0), 0);
  EXPECT_TRUE(session_->GetAppList().empty());
  EXPECT_FALSE(fs::exists(folder_ + "/Good.rdp"));
}

}  // namespace
}  // namespace zelt::test
