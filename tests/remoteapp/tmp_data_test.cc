// Measuring and deleting the cached data: the thumbnail folder in the temporary folder and the
// log folder in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/library_constants.h"
#include "session/user.h"
#include "tests/support/fresh_places.h"
#include "tests/support/recording_window.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;

class TmpDataTest : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    tmp_ = MakeTempDir("tmp") + "/";
    SetEnv("ZELT_TMP", tmp_.c_str());
    session_ = std::make_unique<User>();
    thumbnails_ = tmp_ + "ZELT-RDS/Thumbnail";
    logs_ = appdata_ + "/ZELT-RDS/Log";
    fs::create_directories(logs_);
  }

  // The messages of one synchronous run: it sends before it returns.
  std::vector<RecordingWindow::Record> Run(int operation) {
    size_t before = window_.Records().size();
    session_->api_getOrClearTmpData(window_.hwnd(), operation);
    auto records = window_.Records();
    return {records.begin() + static_cast<long>(before), records.end()};
  }

  std::string tmp_, thumbnails_, logs_;
  RecordingWindow window_;
  std::unique_ptr<User> session_;
};

TEST_F(TmpDataTest, MeasuresBothFoldersModulo4GiB) {
  fs::create_directories(thumbnails_);
  WriteFile(logs_ + "/zelt_client_2024_03.log", std::string(1000, 'l'));
  fs::create_directories(logs_ + "/old");
  WriteFile(logs_ + "/old/a.log", std::string(500, 'l'));
  auto records = Run(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, WM_TMP_DATA_SIZE);
  EXPECT_EQ(records[0].wparam, 1500u);

  // A sparse file of 4 GiB and 100 bytes counts as 100.
  { std::ofstream(thumbnails_ + "/big.png").close(); }
  fs::resize_file(thumbnails_ + "/big.png", (std::uint64_t{1} << 32) + 100);
  records = Run(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].wparam, 1600u);
}

TEST_F(TmpDataTest, DeletesBothFoldersAndReportsTheThumbnails) {
  fs::create_directories(thumbnails_ + "/a/b");
  WriteFile(thumbnails_ + "/a/b/t.png", "png");
  WriteFile(logs_ + "/x.log", "log");
  auto records = Run(2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, WM_TMP_DATA_CLEARED);
  EXPECT_NE(records[0].wparam, 0u);
  EXPECT_FALSE(fs::exists(thumbnails_));
  EXPECT_FALSE(fs::exists(logs_));
}

TEST_F(TmpDataTest, NoThumbnailFolderOrUnknownOperationSendsNothing) {
  WriteFile(logs_ + "/x.log", "log");
  EXPECT_TRUE(Run(1).empty());
  EXPECT_TRUE(Run(2).empty());
  EXPECT_TRUE(fs::exists(logs_ + "/x.log"));
  WriteFile(thumbnails_, "a file, not a folder");
  EXPECT_TRUE(Run(1).empty());
  fs::remove(thumbnails_);
  fs::create_directories(thumbnails_);
  for (int operation : {0, 3, -1}) EXPECT_TRUE(Run(operation).empty()) << operation;
  EXPECT_TRUE(fs::exists(thumbnails_));
}

TEST_F(TmpDataTest, BackgroundRequestsReportToTheWindow) {
  fs::create_directories(thumbnails_);
  WriteFile(thumbnails_ + "/t.png", std::string(42, 't'));
  session_->SearchTmpFile(window_.hwnd());
  session_->GetOrClearTmpData(window_.hwnd(), 1);
  RecordingWindow::Record size;
  ASSERT_TRUE(window_.WaitFor(WM_TMP_DATA_SIZE, &size));
  EXPECT_EQ(size.wparam, 42u);
  session_->GetOrClearTmpData(window_.hwnd(), 2);
  ASSERT_TRUE(window_.WaitFor(WM_TMP_DATA_CLEARED));
  EXPECT_FALSE(fs::exists(thumbnails_));
  EXPECT_EQ(window_.Records().size(), 2u);
}

}  // namespace
}  // namespace zelt::test
