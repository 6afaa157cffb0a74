// Access tokens: what the tunnel service signs verifies with its public key file, and every
// altered, foreign, stale or malformed token is refused. Raw payloads are signed here with
// OpenSSL directly so the verifier meets documents the signer would never write.

#include "services/token/access_token.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/test_env.h"

namespace zelt::token {
namespace {

constexpr int64_t kNow = 1'800'000'000;

// An Ed25519 key that signs any bytes, for payloads SigningKey would refuse to produce.
class RawSigner {
 public:
  RawSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~RawSigner() { EVP_PKEY_free(key_); }

  std::string Sign(const std::string& payload) const {
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(payload.data()),
                   payload.size());
    EVP_MD_CTX_free(ctx);
    return Base64UrlEncode(payload) + "." +
           Base64UrlEncode(std::string(reinterpret_cast<char*>(sig), len));
  }

  std::unique_ptr<VerifyKey> Verifier() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, n);
    BIO_free(bio);
    return VerifyKey::FromPem(pem, nullptr);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

std::string Payload(const std::string& v = "1", const std::string& g = "\"acme\"",
                    const std::string& u = "\"bob\"", const std::string& r = "\"user\"",
                    const std::string& iat = std::to_string(kNow),
                    const std::string& exp = std::to_string(kNow + 900),
                    const std::string& jti = "\"0123456789abcdef0123456789abcdef\"") {
  return "{\"v\":" + v + ",\"g\":" + g + ",\"u\":" + u + ",\"r\":" + r + ",\"iat\":" + iat +
         ",\"exp\":" + exp + ",\"jti\":" + jti + "}";
}

TEST(AccessToken, SignedClaimsComeBackWhole) {
  auto key = SigningKey::Generate();
  ASSERT_TRUE(key);
  auto verifier = VerifyKey::FromPem(key->PublicKeyPem(), nullptr);
  ASSERT_TRUE(verifier);
  // Names with quotes, backslashes, control bytes and UTF-8 survive the JSON round trip.
  const std::string groups[] = {"acme", "we \"quote\" \\ and\ttab", "Grüße 東京"};
  for (const auto& group : groups) {
    SCOPED_TRACE(group);
    Claims c = NewClaims(group, "alice", kRoleServer, kNow);
    EXPECT_EQ(c.expires_at, kNow + kDefaultLifetime);
    std::string token = key->Sign(c);
    EXPECT_EQ(token.find('='), std::string::npos);
    auto back = verifier->Verify(token, kNow + 10);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->group, group);
    EXPECT_EQ(back->user, "alice");
    EXPECT_EQ(back->role, kRoleServer);
    EXPECT_EQ(back->id, c.id);
    EXPECT_EQ(back->issued_at, kNow);
    EXPECT_EQ(back->expires_at, kNow + kDefaultLifetime);
  }
  EXPECT_NE(NewClaims("g", "u", kRoleUser, kNow).id, NewClaims("g", "u", kRoleUser, kNow).id);
}

TEST(AccessToken, RejectsEveryBadToken) {
  RawSigner signer, other;
  auto verifier = signer.Verifier();
  ASSERT_TRUE(verifier);
  const std::string good = signer.Sign(Payload());
  ASSERT_TRUE(verifier->Verify(good, kNow));

  std::string flipped = good;
  flipped[good.find('.') + 5] ^= 1;
  std::string flipped_payload = good;
  flipped_payload[3] = flipped_payload[3] == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string token;
    int64_t now;
  } const cases[] = {
      {"signature altered", flipped, kNow},
      {"payload altered", flipped_payload, kNow},
      {"signed by another key", other.Sign(Payload()), kNow},
      {"expired beyond the skew", good, kNow + 900 + kClockSkew},
      {"issued beyond the skew ahead", good, kNow - kClockSkew - 1},
      {"version 2", signer.Sign(Payload("2")), kNow},
      {"version as text", signer.Sign(Payload("\"1\"")), kNow},
      {"group as number", signer.Sign(Payload("1", "7")), kNow},
      {"empty group", signer.Sign(Payload("1", "\"\"")), kNow},
      {"user as object", signer.Sign(Payload("1", "\"acme\"", "{}")), kNow},
      {"unknown role", signer.Sign(Payload("1", "\"acme\"", "\"bob\"", "\"admin\"")), kNow},
      {"iat as text",
       signer.Sign(Payload("1", "\"acme\"", "\"bob\"", "\"user\"", "\"1800000000\"")), kNow},
      {"exp with a fraction",
       signer.Sign(Payload("1", "\"acme\"", "\"bob\"", "\"user\"", std::to_string(kNow),
                           std::to_string(kNow + 900) + ".5")),
       kNow},
      {"exp beyond int64",
       signer.Sign(Payload("1", "\"acme\"", "\"bob\"", "\"user\"", std::to_string(kNow),
                           "99999999999999999999")),
       kNow},
      {"id not hex",
       signer.Sign(Payload("1", "\"acme\"", "\"bob\"", "\"user\"", std::to_string(kNow),
                           std::to_string(kNow + 900), "\"zz\"")),
       kNow},
      {"field missing", signer.Sign("{\"v\":1,\"g\":\"acme\",\"u\":\"bob\",\"r\":\"user\"}"), kNow},
      {"field twice", signer.Sign(Payload().substr(0, Payload().size() - 1) + ",\"g\":\"x\"}"),
       kNow},
      {"nested array", signer.Sign("[" + Payload() + "]"), kNow},
      {"trailing bytes", signer.Sign(Payload() + "x"), kNow},
      {"not JSON", signer.Sign("hello"), kNow},
      {"truncated", good.substr(0, good.size() - 3), kNow},
      {"signature missing", good.substr(0, good.find('.') + 1), kNow},
      {"no dot", good.substr(0, good.find('.')), kNow},
      {"three parts", good + ".x", kNow},
      {"padding", good + "==", kNow},
      {"garbage base64", "!!!!." + good.substr(good.find('.') + 1), kNow},
      {"oversized", signer.Sign(Payload("1", "\"" + std::string(kMaxTokenBytes, 'a') + "\"")),
       kNow},
      {"empty", "", kNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(verifier->Verify(c.token, c.now, &why));
    EXPECT_FALSE(why.empty());
  }
  // The skew works both ways: a token is still good just inside it.
  EXPECT_TRUE(verifier->Verify(good, kNow + 900 + kClockSkew - 1));
  EXPECT_TRUE(verifier->Verify(good, kNow - kClockSkew));
}

TEST(AccessToken, Base64UrlIsStrict) {
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "\xff\xfe\x00\x01"}) {
    auto back = Base64UrlDecode(Base64UrlEncode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
  }
  for (const char* bad : {"Zg=", "Zh", "a", "ab+c", "ab/c", "ab c"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64UrlDecode(bad));
  }
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AccessTokenKeys, CreatedOnceKeptAfterAndPublishedForVerifiers) {
  const std::string dir = test::MakeTempDir("token");
  std::string error;
  auto first = SigningKey::LoadOrCreate(dir, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(Mode(dir + "/token.key"), 0600u);
  EXPECT_EQ(Mode(dir + "/token.pub"), 0644u);

  auto verifier = VerifyKey::Load(dir + "/token.pub", &error);
  ASSERT_TRUE(verifier) << error;
  const std::string token = first->Sign(NewClaims("acme", "bob", kRoleUser, kNow));
  EXPECT_TRUE(verifier->Verify(token, kNow));

  // A second start keeps the key, and puts back a lost public file.
  ASSERT_EQ(unlink((dir + "/token.pub").c_str()), 0);
  auto second = SigningKey::LoadOrCreate(dir, &error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->PublicKeyPem(), first->PublicKeyPem());
  ASSERT_TRUE(VerifyKey::Load(dir + "/token.pub", &error));
  EXPECT_TRUE(VerifyKey::Load(dir + "/token.pub", &error)
                  ->Verify(second->Sign(NewClaims("acme", "bob", kRoleUser, kNow)), kNow));
}

TEST(AccessTokenKeys, RefusesUnsafeOrWrongKeyFiles) {
  std::string error;
  {
    const std::string dir = test::MakeTempDir("token");
    ASSERT_TRUE(SigningKey::LoadOrCreate(dir, &error));
    chmod((dir + "/token.key").c_str(), 0644);
    EXPECT_FALSE(SigningKey::LoadOrCreate(dir, &error));
    EXPECT_NE(error.find("token.key"), std::string::npos);
  }
  {
    const std::string dir = test::MakeTempDir("token");
    std::ofstream(dir + "/token.key") << "not a key";
    chmod((dir + "/token.key").c_str(), 0600);
    EXPECT_FALSE(SigningKey::LoadOrCreate(dir, &error));
    std::ofstream(dir + "/other.pub")
        << "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    EXPECT_FALSE(VerifyKey::Load(dir + "/other.pub", &error));
    EXPECT_FALSE(VerifyKey::Load(dir + "/missing.pub", &error));
  }
  EXPECT_FALSE(SigningKey::LoadOrCreate("/nonexistent/folder", &error));
}

}  // namespace
}  // namespace zelt::token
