// zelt-cloudd over HTTPS: the self-signed certificate it makes on first start (and keeps), or
// the one it is given; TLS 1.2 and newer only; uploads, downloads in ranges and keep-alive
// through TLS; a client speaking plain HTTP to the TLS port gets no answer. A real service on
// loopback and cpp-httplib's TLS client verifying the certificate.

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/token/access_token.h"
#include "tests/cloudd/cloudd_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::cloudd {
namespace {

using namespace zelt::cloudd::testing;
using zelt::test::ChildProcess;

constexpr char kOperator[] = "operator-secret";

std::unique_ptr<httplib::SSLClient> TlsClient(uint16_t port, const std::string& ca_file) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  client->set_ca_cert_path(ca_file.c_str());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(5);
  client->set_read_timeout(20);
  client->set_keep_alive(true);
  return client;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class TlsService : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = zelt::test::MakeTempDir("tunneld");
    std::string error;
    key_ = token::SigningKey::LoadOrCreate(keys_, &error);
    ASSERT_TRUE(key_) << error;
    operator_file_ = zelt::test::TempRoot() + "/tls-operator-token";
    zelt::test::WriteFile(operator_file_, kOperator);
  }

  // Starts a service with access tokens and the operator token, plus `extra`.
  bool Start(ChildProcess* p, uint16_t* port, const std::string& data,
             std::vector<std::string> extra) {
    *port = zelt::test::FreeLoopbackPort();
    extra.insert(extra.end(),
                 {"--token-key", keys_ + "/token.pub", "--token-file", operator_file_});
    return StartCloudd(p, *port, data, extra);
  }

  httplib::Headers Bearer(const std::string& group, const std::string& user, const char* role) {
    return {{"Authorization",
             "Bearer " + key_->Sign(token::NewClaims(group, user, role, std::time(nullptr)))}};
  }

  std::string keys_, operator_file_;
  std::unique_ptr<token::SigningKey> key_;
};

TEST_F(TlsService, SelfSignedCertificateIsMadeOnceAndCarriesEveryRequest) {
  const std::string data = zelt::test::MakeTempDir("cloudd");
  ChildProcess service;
  uint16_t port = 0;
  ASSERT_TRUE(Start(&service, &port, data, {"--tls"})) << service.Output();
  EXPECT_EQ(Mode(data + "/tls.key"), 0600u);
  EXPECT_EQ(Mode(data + "/tls.crt"), 0644u);
  const std::string cert = zelt::test::ReadFile(data + "/tls.crt");
  ASSERT_FALSE(cert.empty());

  auto client = TlsClient(port, data + "/tls.crt");
  // An upload larger than what stays in memory, then downloads of it whole and in part, all on
  // one kept-alive connection.
  std::string rdp;
  for (int i = 0; rdp.size() < 300 * 1000; ++i) rdp += "line " + std::to_string(i) + "\n";
  Multipart m = BuildUpload("file", "Big.rdp", rdp);
  auto up = client->Post(std::string(kApp) + "upload?groupName=g&appName=Big",
                         {{"token", kOperator}}, m.body, m.content_type);
  ASSERT_TRUE(up) << httplib::to_string(up.error());
  EXPECT_EQ(up->status, 200) << up->body;
  ASSERT_EQ(client
                ->Post(std::string(kApp) + "bindUser?groupName=g&appName=Big&userNames=alice",
                       {{"token", kOperator}}, "", "application/json")
                ->status,
            200);
  const std::string path = std::string(kApp) + "download?groupName=g&appName=Big";
  auto headers = Bearer("g", "alice", token::kRoleUser);
  for (int round = 0; round < 2; ++round) {  // the second comes from the answer cache
    auto whole = client->Get(path, headers);
    ASSERT_TRUE(whole) << httplib::to_string(whole.error());
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == rdp) << whole->body.size();
    auto ranged = headers;
    ranged.emplace("Range", "bytes=100000-");
    auto part = client->Get(path, ranged);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_TRUE(part->body == rdp.substr(100000));
  }
  // A foreign token is refused over TLS as over HTTP; icon addresses say https.
  EXPECT_EQ(client->Get(path, Bearer("other", "alice", token::kRoleUser))->status, 403);
  auto list =
      client->Get(std::string(kApp) + "getUserBindAppList?groupName=g&userName=alice", headers);
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find("\"fileName\""), std::string::npos);

  // Plain HTTP on the TLS port gets no HTTP answer.
  std::string plain = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(plain), -1) << plain.substr(0, 100);

  // A restart keeps the certificate.
  EXPECT_EQ(service.Stop(), 0);
  ChildProcess again;
  ASSERT_TRUE(Start(&again, &port, data, {"--tls"})) << again.Output();
  EXPECT_EQ(zelt::test::ReadFile(data + "/tls.crt"), cert);
  auto after = TlsClient(port, data + "/tls.crt")->Get(path, headers);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(TlsService, OnlyTls12AndNewer) {
  const std::string data = zelt::test::MakeTempDir("cloudd");
  ChildProcess service;
  uint16_t port = 0;
  ASSERT_TRUE(Start(&service, &port, data, {"--tls"})) << service.Output();
  const std::string path = std::string(kApp) + "getAppList?groupName=g";
  struct Case {
    int max_version;
    bool served;
  } const cases[] = {{TLS1_VERSION, false},
                     {TLS1_1_VERSION, false},
                     {TLS1_2_VERSION, true},
                     {TLS1_3_VERSION, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_version);
    auto client = TlsClient(port, data + "/tls.crt");
    // The client would go as low as asked; the refusal must be the service's.
    SSL_CTX_set_security_level(client->ssl_context(), 0);
    SSL_CTX_set_min_proto_version(client->ssl_context(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(client->ssl_context(), c.max_version);
    auto r = client->Get(path, {{"token", kOperator}});
    EXPECT_EQ(static_cast<bool>(r), c.served);
    if (r) EXPECT_EQ(r->status, 200);
  }
}

TEST_F(TlsService, GivenCertificateIsUsedAndAMismatchedKeyRefused) {
  // A first service makes a certificate; a second is given it.
  const std::string first = zelt::test::MakeTempDir("cloudd");
  {
    ChildProcess maker;
    uint16_t port = 0;
    ASSERT_TRUE(Start(&maker, &port, first, {"--tls"})) << maker.Output();
  }
  const std::string data = zelt::test::MakeTempDir("cloudd");
  ChildProcess service;
  uint16_t port = 0;
  ASSERT_TRUE(Start(&service, &port, data,
                    {"--tls-cert", first + "/tls.crt", "--tls-key", first + "/tls.key"}))
      << service.Output();
  EXPECT_NE(access((data + "/tls.crt").c_str(), F_OK), 0);
  auto r = TlsClient(port, first + "/tls.crt")
               ->Get(std::string(kApp) + "getAppList?groupName=g", {{"token", kOperator}});
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);

  // A key that is not the certificate's, or half of the pair, does not start.
  const std::string other = zelt::test::MakeTempDir("cloudd");
  {
    ChildProcess maker;
    ASSERT_TRUE(Start(&maker, &port, other, {"--tls"})) << maker.Output();
  }
  const std::vector<std::string> refused[] = {
      {"--tls-cert", first + "/tls.crt", "--tls-key", other + "/tls.key"},
      {"--tls-cert", first + "/tls.crt"},
      {"--tls-cert", first + "/missing.crt", "--tls-key", first + "/tls.key"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> argv = {
        zelt::test::BinDir() + "/zelt-cloudd", "--listen",    "127.0.0.1:0",       "--data",
        zelt::test::MakeTempDir("cloudd"),     "--token-key", keys_ + "/token.pub"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p;
    ASSERT_TRUE(p.Start(argv));
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << p.Output();
    EXPECT_NE(WEXITSTATUS(status), 0) << p.Output();
    EXPECT_EQ(p.Output().find("listening on"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelt::cloudd
