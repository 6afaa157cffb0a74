// Data protection: what is sealed opens only for the same user on the same machine, with the
// same key file, and unchanged.
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using zelt::platform::ProtectData;
using zelt::platform::UnprotectData;
using zelt::test::ReadFile;
using zelt::test::WriteFile;

class DataProtectionTest : public zelt::test::FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    const char* old = getenv("ZELT_MACHINE_ID_FILE");
    saved_machine_ = old ? old : "";
    had_machine_ = old != nullptr;
    machine_file_ = zelt::test::MakeTempDir("machine") + "/machine-id";
    WriteFile(machine_file_, "0123456789abcdef0123456789abcdef\n");
    zelt::test::SetEnv("ZELT_MACHINE_ID_FILE", machine_file_.c_str());
  }
  void TearDown() override {
    zelt::test::SetEnv("ZELT_MACHINE_ID_FILE", had_machine_ ? saved_machine_.c_str() : nullptr);
    FreshPlaces::TearDown();
  }

  std::string KeyFile() const { return appdata_ + "/ZELT-RDS/data_protection.key"; }

  std::string Seal(const std::string& data, const std::wstring& description = L"RemoteDesktop") {
    std::string blob;
    EXPECT_TRUE(ProtectData(data, description, &blob));
    return blob;
  }

  static bool Opens(const std::string& blob, std::string* data = nullptr) {
    std::string out;
    return UnprotectData(blob, data ? data : &out, nullptr);
  }

  std::string machine_file_;

 private:
  std::string saved_machine_;
  bool had_machine_ = false;
};

TEST_F(DataProtectionTest, RoundTripGivesDataAndDescription) {
  const struct {
    std::string data;
    std::wstring description;
  } cases[] = {
      {"", L""},
      {"password", L"RemoteDesktop"},
      {std::string("a\0\xff", 3), L"\x4E2D\x6587 \x2713"},
      {std::string(100000, 'x'), L"big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    std::string blob = Seal(c.data, c.description);
    std::string data;
    std::wstring description = L"stale";
    ASSERT_TRUE(UnprotectData(blob, &data, &description));
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(description, c.description);
    EXPECT_TRUE(UnprotectData(blob, &data, nullptr));
    if (c.data.size() > 3) {
      EXPECT_EQ(blob.find(c.data), std::string::npos) << "stored in the clear";
    }
  }
}

TEST_F(DataProtectionTest, TwoSealsOfTheSameDataDiffer) {
  std::string a = Seal("password"), b = Seal("password");
  EXPECT_NE(a, b);
  std::string data;
  EXPECT_TRUE(Opens(a, &data));
  EXPECT_EQ(data, "password");
  EXPECT_TRUE(Opens(b, &data));
  EXPECT_EQ(data, "password");
}

TEST_F(DataProtectionTest, AnyChangedByteOrLengthFails) {
  const std::string blob = Seal("secret", L"desc");
  ASSERT_TRUE(Opens(blob));
  // Every byte: header, nonce, description, ciphertext and tag are all covered.
  for (size_t i = 0; i < blob.size(); ++i) {
    std::string changed = blob;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(Opens(changed)) << "byte " << i;
  }
  for (const std::string& bad : {std::string(), blob.substr(0, blob.size() - 1), blob.substr(0, 20),
                                 blob + "x", std::string(64, '\0')}) {
    EXPECT_FALSE(Opens(bad)) << bad.size();
  }
}

TEST_F(DataProtectionTest, AnotherKeyFileOrNoKeyFileFails) {
  const std::string blob = Seal("secret");
  const std::string own_key = ReadFile(KeyFile());

  // Another user's key file of the same machine, copied over ours.
  const std::string other = zelt::test::MakeTempDir("other");
  zelt::test::SetEnv("ZELT_APPDATA", other.c_str());
  Seal("other");
  const std::string other_key = ReadFile(other + "/ZELT-RDS/data_protection.key");
  zelt::test::SetEnv("ZELT_APPDATA", appdata_.c_str());
  ASSERT_NE(own_key, other_key);
  WriteFile(KeyFile(), other_key);
  EXPECT_FALSE(Opens(blob));

  // No key file: nothing opens, and opening does not make a new key.
  fs::remove(KeyFile());
  EXPECT_FALSE(Opens(blob));
  EXPECT_FALSE(fs::exists(KeyFile()));

  WriteFile(KeyFile(), own_key.substr(0, own_key.size() - 1));  // cut short
  EXPECT_FALSE(Opens(blob));
  std::string blob2;
  EXPECT_FALSE(ProtectData("x", L"", &blob2)) << "a damaged key file is not replaced";

  WriteFile(KeyFile(), own_key);
  EXPECT_TRUE(Opens(blob));
}

TEST_F(DataProtectionTest, CopiedFolderOpensOnlyOnTheSameMachine) {
  const std::string blob = Seal("secret");
  const std::string copy = zelt::test::MakeTempDir("copy");
  fs::copy(appdata_ + "/ZELT-RDS", copy + "/ZELT-RDS", fs::copy_options::recursive);
  zelt::test::SetEnv("ZELT_APPDATA", copy.c_str());
  EXPECT_TRUE(Opens(blob)) << "same machine and user: the copy opens";

  WriteFile(machine_file_, "fedcba9876543210fedcba9876543210\n");
  EXPECT_FALSE(Opens(blob)) << "another machine must not open it";

  WriteFile(machine_file_, "");
  std::string out;
  EXPECT_FALSE(ProtectData("x", L"", &out)) << "no machine identity to bind the key to";
  EXPECT_FALSE(Opens(blob));
}

TEST_F(DataProtectionTest, KeyInAFolderOfItsOwnTellsForeignFromUnavailable) {
  using zelt::platform::ProtectDataIn;
  using zelt::platform::UnprotectDataIn;
  using zelt::platform::Unprotected;
  const std::string folder = zelt::test::MakeTempDir("beside");
  std::string blob, data;
  ASSERT_TRUE(ProtectDataIn(folder, "key", L"db", &blob));
  EXPECT_TRUE(fs::exists(folder + "/data_protection.key"));
  EXPECT_FALSE(fs::exists(KeyFile())) << "the user's data folder is not used";
  EXPECT_EQ(UnprotectDataIn(folder, blob, &data, nullptr), Unprotected::kOpened);
  EXPECT_EQ(data, "key");
  EXPECT_FALSE(Opens(blob)) << "the user's own key is another one";

  const std::string empty = zelt::test::MakeTempDir("empty");
  EXPECT_EQ(UnprotectDataIn(empty, blob, &data, nullptr), Unprotected::kNotSealedHere);
  blob[blob.size() - 1] ^= 1;
  EXPECT_EQ(UnprotectDataIn(folder, blob, &data, nullptr), Unprotected::kNotSealedHere);
  blob[blob.size() - 1] ^= 1;
  WriteFile(machine_file_, "fedcba9876543210fedcba9876543210\n");
  EXPECT_EQ(UnprotectDataIn(folder, blob, &data, nullptr), Unprotected::kNotSealedHere);
  // Without a machine identity nothing can be said about whose the data is.
  WriteFile(machine_file_, "");
  EXPECT_EQ(UnprotectDataIn(folder, blob, &data, nullptr), Unprotected::kUnavailable);
}

TEST_F(DataProtectionTest, AnotherUserWithTheCopiedKeyFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string blob = Seal("secret");
  const uid_t nobody = 65534;
  const std::string other = zelt::test::MakeTempDir("nobody");
  fs::create_directories(other + "/ZELT-RDS");
  fs::copy_file(KeyFile(), other + "/ZELT-RDS/data_protection.key");
  for (const std::string& p : {other, other + "/ZELT-RDS", other + "/ZELT-RDS/data_protection.key"})
    ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(zelt::test::TempRoot().c_str(), 0755), 0);
  ASSERT_EQ(chmod(fs::path(machine_file_).parent_path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(machine_file_.c_str(), 0644), 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("ZELT_APPDATA", other.c_str(), 1);
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
    std::string data;
    _exit(UnprotectData(blob, &data, nullptr) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another user opened it; 3: could not switch user";
}

TEST_F(DataProtectionTest, ConcurrentFirstUseMakesOneOwnerOnlyKey) {
  constexpr int kThreads = 8;
  std::vector<std::string> blobs(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      ProtectData("data " + std::to_string(i), L"", &blobs[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    std::string data;
    EXPECT_TRUE(Opens(blobs[i], &data)) << i;
    EXPECT_EQ(data, "data " + std::to_string(i));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(appdata_ + "/ZELT-RDS"))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"data_protection.key"}) << "no temporary file left";
  EXPECT_EQ(fs::status(KeyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A key file that others can read is put back to owner-only on the next use.
  fs::permissions(KeyFile(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  EXPECT_TRUE(Opens(blobs[0]));
  EXPECT_EQ(fs::status(KeyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
