// What the publishing tests share: a fresh session of the server library with tb_yx_apps in its
// database and a Remote Desktop port in the hive, and a real zelt-cloudd on a loopback port
// that the session's settings point at, with its stored files readable by the test.
// One test thread drives a fixture.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/registry.h"
#include "common/settings.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "session/user.h"
#include "store/cpp_sqlite3.h"
#include "store/store_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace zelt::test {

inline constexpr DWORD kTestRdpPort = 3390;

class PublishFixture : public FreshPlaces {
 protected:
  void SetUp() override {
    FreshPlaces::SetUp();
    data_dir_ = appdata_ + "/ZELT-RDS";
    ASSERT_EQ(std::system(("mkdir -p '" + data_dir_ + "'").c_str()), 0);
    user_ = std::make_unique<User>();
    user_->SetGroup(L"g1");
    user_->SetUsername(L"admin");
    user_->InitDB();
    user_->UpdateDB();
    DWORD port = kTestRdpPort;
    ASSERT_TRUE(
        RegWrite(HKEY_LOCAL_MACHINE,
                 L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp",
                 REG_DWORD, L"PortNumber", reinterpret_cast<const BYTE*>(&port), sizeof port));
  }

  void TearDown() override {
    user_.reset();
    if (cloud_) cloud_->Stop();
    FreshPlaces::TearDown();
  }

  // Starts zelt-cloudd with `extra` options and points the AppCloudHost setting at it.
  void StartCloud(std::vector<std::string> extra = {}) {
    cloud_data_ = MakeTempDir("cloudd");
    std::vector<std::string> argv = {BinDir() + "/zelt-cloudd",
                                     "--insecure-no-auth",
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--data",
                                     cloud_data_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    cloud_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(cloud_->Start(argv));
    ASSERT_TRUE(cloud_->WaitForOutput("listening on")) << cloud_->Output();
    std::smatch m;
    std::string out = cloud_->Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)")));
    cloud_port_ = std::stoi(m[1]);
    std::wstring host = L"127.0.0.1:" + std::to_wstring(cloud_port_);
    SetVantorConfig(L"Settings", L"AppCloudHost", host.c_str());
  }

  // Contents of the files the service stored with that suffix (".rdp" or ".ico").
  std::vector<std::string> CloudFiles(const std::string& suffix) {
    std::vector<std::string> out;
    std::string dir = cloud_data_ + "/files";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] == '.' || name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
          continue;
        }
        out.push_back(ReadFile(dir + "/" + name));
      }
      closedir(d);
    }
    return out;
  }

  std::string DataFile(const std::string& name) { return data_dir_ + "/" + name; }

  // The rows of tb_yx_apps; frees the records.
  struct Row {
    std::int64_t cloud_id;
    std::string group, app, custom, file_name, suffix, md5;
    std::int64_t size, created;
  };
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (User::AppInfoMeta* a : user_->GetAppsList()) {
      rows.push_back({a->cloud_id, zelt::platform::WideToUtf8(a->group_name),
                      zelt::platform::WideToUtf8(a->app_name),
                      zelt::platform::WideToUtf8(a->custom_app_name),
                      zelt::platform::WideToUtf8(a->file_name), a->file_suffix, a->file_md5,
                      a->file_size, a->create_time});
      delete a;
    }
    return rows;
  }

  std::string data_dir_;
  std::string cloud_data_;
  int cloud_port_ = 0;
  std::unique_ptr<User> user_;
  std::unique_ptr<ChildProcess> cloud_;
};

}  // namespace zelt::test
