// SCRAM-SHA-256 computations (RFC 5802 / 7677 style) shared by the engine and zelt-tunneld:
// the store keeps salt, iterations, StoredKey and ServerKey; the wire carries nonces, the
// salt and proofs only. Pure functions over OpenSSL libcrypto; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zelt::engine::scram {

constexpr uint32_t kDefaultIterations = 4096;

struct StoredKeys {
  std::string salt;  // raw bytes
  uint32_t iterations = 0;
  std::string stored_key;  // H(ClientKey), raw 32 bytes
  std::string server_key;  // HMAC(SaltedPassword, "Server Key"), raw 32 bytes
};

std::string RandomBytes(size_t n);
std::string ToHex(const std::string& raw);
// False on odd length or a non-hex character.
bool FromHex(const std::string& hex, std::string* raw);

StoredKeys DeriveKeys(const std::string& password, const std::string& salt, uint32_t iterations);

// The text both sides sign: client-first-bare, server-first and client-final-without-proof.
std::string AuthMessage(const std::string& user, const std::string& client_nonce,
                        const std::string& combined_nonce, const std::string& salt,
                        uint32_t iterations);

struct ClientResult {
  std::string proof;             // ClientKey XOR ClientSignature
  std::string server_signature;  // what the service must answer
};
ClientResult ClientFinal(const std::string& password, const std::string& salt, uint32_t iterations,
                         const std::string& auth_message);

bool VerifyProof(const StoredKeys& keys, const std::string& auth_message, const std::string& proof);
std::string ServerSignature(const StoredKeys& keys, const std::string& auth_message);

std::string HmacSha256(const std::string& key, const std::string& data);

// Constant-time comparison of equal-length secrets.
bool SecretEquals(const std::string& a, const std::string& b);

}  // namespace zelt::engine::scram
