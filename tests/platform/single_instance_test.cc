#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/window_message.h"
#include "tests/support/test_env.h"

namespace {

using zelt::platform::PostToRunningInstance;
using zelt::platform::SingleInstance;
using zelt::test::WaitUntil;

constexpr UINT kWake = 34768;
const wchar_t* const kClass = L"VESKGUIFoundation";
const wchar_t* const kTitle = L"云舟通客户端";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = zelt::test::MakeTempDir("runtime");
    ::chmod(runtime_.c_str(), 0700);
    zelt::test::SetEnv("XDG_RUNTIME_DIR", runtime_.c_str());
  }

  // A window of this thread; posted messages stay queued until Posted() looks.
  HWND MakeWindow(const wchar_t* title) {
    return zelt::platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return 0; }, kClass,
                                               title);
  }

  // The message posted to this thread's queue, or 0.
  UINT Posted(WPARAM* wparam = nullptr) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return 0;
    if (wparam) *wparam = msg.wParam;
    return msg.message;
  }

  std::unique_ptr<SingleInstance> Serving(const std::string& name) {
    auto instance = std::make_unique<SingleInstance>(name, std::vector<UINT>{kWake});
    EXPECT_TRUE(instance->Start());
    EXPECT_TRUE(WaitUntil([&] { return instance->IsServing(); }));
    return instance;
  }

  std::string runtime_;
};

TEST_F(SingleInstanceTest, ALaterStartWakesTheWindowOfTheRunningOne) {
  HWND window = MakeWindow(kTitle);
  auto instance = Serving("zelt_client");
  EXPECT_EQ(instance->SocketPath(), runtime_ + "/zelt_client.sock");

  EXPECT_TRUE(PostToRunningInstance("zelt_client", kClass, kTitle, kWake, 7, 0));
  WPARAM wparam = 0;
  EXPECT_EQ(Posted(&wparam), kWake);
  EXPECT_EQ(wparam, 7u);
  DestroyWindow(window);
}

TEST_F(SingleInstanceTest, RefusedRequestsPostNothing) {
  HWND window = MakeWindow(kTitle);
  auto instance = Serving("zelt_client");
  struct Case {
    const char* what;
    std::string name;
    const wchar_t* title;
    UINT message;
  } cases[] = {
      {"no program of that name", "zelt_server", kTitle, kWake},
      {"no window of that title", "zelt_client", L"another title", kWake},
      {"a message the instance does not take", "zelt_client", kTitle, WM_CLOSE},
      {"a name that is not a plain file name", "../zelt_client", kTitle, kWake},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PostToRunningInstance(c.name, kClass, c.title, c.message, 0, 0)) << c.what;
    EXPECT_EQ(Posted(), 0u) << c.what;
  }
  DestroyWindow(window);
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketGetsNoAnswerButTheNextRequestDoes) {
  HWND window = MakeWindow(kTitle);
  auto instance = Serving("zelt_client");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, instance->SocketPath().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string junk = "KILL 9\n\n\n";
  ASSERT_EQ(::send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  char answer[8] = {};
  EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 2);
  EXPECT_STREQ(answer, "0\n");
  ::close(fd);
  EXPECT_EQ(Posted(), 0u);
  EXPECT_TRUE(PostToRunningInstance("zelt_client", kClass, kTitle, kWake, 0, 0));
  EXPECT_EQ(Posted(), kWake);
  DestroyWindow(window);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceDoesNotBlockANewOne) {
  // What a killed instance leaves: a bound socket file nobody listens on, and no lock holder.
  std::string path = runtime_ + "/zelt_client.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));

  EXPECT_FALSE(PostToRunningInstance("zelt_client", kClass, kTitle, kWake, 0, 0));
  HWND window = MakeWindow(kTitle);
  auto instance = Serving("zelt_client");
  EXPECT_TRUE(PostToRunningInstance("zelt_client", kClass, kTitle, kWake, 0, 0));
  EXPECT_EQ(Posted(), kWake);
  instance.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  DestroyWindow(window);
}

TEST_F(SingleInstanceTest, ANewInstanceTakesOverWhenTheOldOneEnds) {
  auto old_one = Serving("zelt_client");
  SingleInstance new_one("zelt_client", {kWake});
  ASSERT_TRUE(new_one.Start());
  // While the old one lives, the new one waits and leaves the old socket alone.
  usleep(300 * 1000);
  EXPECT_FALSE(new_one.IsServing());
  old_one.reset();
  ASSERT_TRUE(WaitUntil([&] { return new_one.IsServing(); }));
  HWND window = MakeWindow(kTitle);
  EXPECT_TRUE(PostToRunningInstance("zelt_client", kClass, kTitle, kWake, 0, 0));
  EXPECT_EQ(Posted(), kWake);
  DestroyWindow(window);
}

TEST_F(SingleInstanceTest, RuntimeFolderIsPrivateToTheUser) {
  // Without XDG_RUNTIME_DIR: a folder of our own below the temporary folder.
  zelt::test::SetEnv("XDG_RUNTIME_DIR", nullptr);
  std::string dir = zelt::platform::UserRuntimeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.rfind("zelt-rds-" + std::to_string(::getuid())),
            dir.size() - std::strlen("zelt-rds-") - std::to_string(::getuid()).size());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder others may write is not used, whichever way it is named.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(zelt::platform::UserRuntimeDir(), "");
  std::string shared = zelt::test::MakeTempDir("shared");
  ::chmod(shared.c_str(), 0777);
  zelt::test::SetEnv("XDG_RUNTIME_DIR", shared.c_str());
  EXPECT_EQ(zelt::platform::UserRuntimeDir(), "");
  SingleInstance instance("zelt_client", {kWake});
  EXPECT_FALSE(instance.Start());
}

}  // namespace
