// A real zelt-cloudd for the remote-application tests, on a free loopback port with a fresh
// data folder, and the writes the server library makes to publish applications (multipart
// uploads of the configuration file and the icon, bindings, display names). Start() points the
// client's "AppCloudHost" setting at it. One thread drives an instance.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/cloud_url.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/http.h"
#include "session/cloud.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {

class CloudService {
 public:
  void Start() {
    port_ = FreeLoopbackPort();
    service_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(service_->Start({BinDir() + "/zelt-cloudd", "--insecure-no-auth", "--listen",
                                 Loopback(), "--data", MakeTempDir("cloudd")}));
    ASSERT_TRUE(service_->WaitForOutput("listening on")) << service_->Output();
    SetVantorConfig(zelt::common::kSettingsSection, zelt::cloud::kAppHostKey,
                    s2ws(Loopback()).c_str());
  }

  std::string Loopback() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Base() const { return "http://" + Loopback() + "/zelt/rds/app/config/"; }
  ChildProcess& process() { return *service_; }

  // Uploads the configuration file as the server does; the application's id.
  std::int64_t Publish(const std::string& group, const std::string& app, const std::string& rdp) {
    Json::Value data = Upload("upload?groupName=" + Encode(group) + "&appName=" + Encode(app),
                              "file", app + ".rdp", rdp);
    return data["id"].asInt64();
  }
  void UploadIcon(const std::string& group, std::int64_t id, const std::string& bytes) {
    Upload("uploadIcon?groupName=" + Encode(group) + "&appId=" + std::to_string(id), "icon",
           std::to_string(id) + ".ico", bytes);
  }
  void Bind(const std::string& group, const std::string& app,
            const std::vector<std::string>& users) {
    std::string query = "bindUser?groupName=" + Encode(group) + "&appName=" + Encode(app);
    for (const std::string& u : users) query += "&userNames=" + Encode(u);
    Post(query, "", "application/json; charset=utf-8");
  }
  void SetDisplayName(const std::string& group, std::int64_t id, const std::string& name) {
    Post("updateCustomName?groupName=" + Encode(group) + "&appId=" + std::to_string(id) +
             "&customAppName=" + Encode(name),
         "", "application/json; charset=utf-8");
  }

  static std::string Encode(const std::string& utf8) {
    return zelt::common::EncodeUrlComponent(utf82unicode(utf8));
  }

 private:
  Json::Value Upload(const std::string& query, const std::string& part,
                     const std::string& file_name, const std::string& bytes) {
    static std::atomic<int> counter{0};
    const std::string k = "127.0.0.1.1." + std::to_string(++counter);
    const std::string body =
        "----------------" + k + "--------------\r\n" + "Content-Disposition: form-data; name=\"" +
        part + "\"; filename*=UTF-8''" + Encode(file_name) + "\r\nContent-Type: rdp\r\n\r\n" +
        bytes + "\r\n----------------" + k + "----------------\r\n\r\n";
    return Post(query, body, "multipart/form-data; boundary=--------------" + k + "--------------");
  }

  Json::Value Post(const std::string& query, const std::string& body,
                   const std::string& content_type) {
    zelt::platform::HttpRequest request;
    request.method = "POST";
    request.url = Base() + query;
    request.body = body;
    request.headers = {"Content-Type: " + content_type, "timestamp: 1700000000"};
    zelt::platform::HttpResponse response;
    std::string answer;
    EXPECT_TRUE(zelt::platform::HttpPerform(request, &response, [&](const char* d, size_t n) {
      answer.append(d, n);
      return true;
    }));
    Json::Value json;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(answer.data(), answer.data() + answer.size(), &json, nullptr));
    EXPECT_EQ(json["code"].asInt(), 0) << query << ": " << answer;
    return json["data"];
  }

  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> service_;
};

}  // namespace zelt::test
