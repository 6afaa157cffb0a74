// Access tokens: base64url(payload) "." base64url(Ed25519 signature over the payload bytes), the
// payload a compact JSON object {"v","g","u","r","iat","exp","jti"}. The tunnel service owns a
// SigningKey (token.key/token.pub in its data folder); the cloud service and the engine hold a
// VerifyKey. Both classes are immutable after loading, so any thread may call their const methods.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelt::token {

inline constexpr size_t kMaxTokenBytes = 4096;
inline constexpr int64_t kDefaultLifetime = 15 * 60;  // seconds
inline constexpr int64_t kClockSkew = 60;             // seconds either way
inline constexpr const char kRoleUser[] = "user";
inline constexpr const char kRoleServer[] = "server";

struct Claims {
  std::string group, user, role, id;  // id is the token's "jti", 32 hex digits
  int64_t issued_at = 0, expires_at = 0;
};

// Claims with a fresh random id, valid from now for lifetime_s seconds.
Claims NewClaims(const std::string& group, const std::string& user, const std::string& role,
                 int64_t now, int64_t lifetime_s = kDefaultLifetime);

class SigningKey {
 public:
  // Reads dir/token.key, or creates it (mode 0600) with dir/token.pub (0644) when missing. A key
  // file others may read or write is refused. nullptr and *error on failure.
  static std::unique_ptr<SigningKey> LoadOrCreate(const std::string& dir, std::string* error);
  // A key held only in memory, for tests and tools.
  static std::unique_ptr<SigningKey> Generate();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string Sign(const Claims& claims) const;  // empty only if OpenSSL fails
  std::string PublicKeyPem() const;              // SubjectPublicKeyInfo, what token.pub holds

 private:
  explicit SigningKey(void* pkey) : pkey_(pkey) {}
  void* pkey_;  // EVP_PKEY, owned
};

class VerifyKey {
 public:
  static std::unique_ptr<VerifyKey> Load(const std::string& pem_file, std::string* error);
  static std::unique_ptr<VerifyKey> FromPem(std::string_view pem, std::string* error);
  ~VerifyKey();
  VerifyKey(const VerifyKey&) = delete;
  VerifyKey& operator=(const VerifyKey&) = delete;

  // The claims of a well-formed, correctly signed, current token; nothing otherwise. *why, if
  // given, says which check failed: for the log only, never for the client.
  std::optional<Claims> Verify(std::string_view token, int64_t now,
                               std::string* why = nullptr) const;

 private:
  explicit VerifyKey(void* pkey) : pkey_(pkey) {}
  void* pkey_;  // EVP_PKEY, owned
};

// Exposed for tests of the encoding; strict: no padding, no characters outside the alphabet,
// no stray bits in the last character.
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace zelt::token
