#include "engine/protocol/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace zelt::engine::scram {
namespace {

std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Sha256(const std::string& data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string SaltedPassword(const std::string& password, const std::string& salt,
                           uint32_t iterations) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                    sizeof out, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string Xor(const std::string& a, const std::string& b) {
  std::string out(a.size(), '\0');
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

}  // namespace

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return out;
}

std::string ToHex(const std::string& raw) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool FromHex(const std::string& hex, std::string* raw) {
  if (hex.size() % 2) return false;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  *raw = std::move(out);
  return true;
}

StoredKeys DeriveKeys(const std::string& password, const std::string& salt, uint32_t iterations) {
  std::string salted = SaltedPassword(password, salt, iterations);
  StoredKeys keys;
  keys.salt = salt;
  keys.iterations = iterations;
  keys.stored_key = Sha256(Hmac(salted, "Client Key"));
  keys.server_key = Hmac(salted, "Server Key");
  return keys;
}

std::string AuthMessage(const std::string& user, const std::string& client_nonce,
                        const std::string& combined_nonce, const std::string& salt,
                        uint32_t iterations) {
  return "n=" + user + ",r=" + client_nonce + ",r=" + combined_nonce + ",s=" + ToHex(salt) +
         ",i=" + std::to_string(iterations) + ",c=biws,r=" + combined_nonce;
}

ClientResult ClientFinal(const std::string& password, const std::string& salt, uint32_t iterations,
                         const std::string& auth_message) {
  std::string salted = SaltedPassword(password, salt, iterations);
  std::string client_key = Hmac(salted, "Client Key");
  std::string stored_key = Sha256(client_key);
  ClientResult r;
  r.proof = Xor(client_key, Hmac(stored_key, auth_message));
  r.server_signature = Hmac(Hmac(salted, "Server Key"), auth_message);
  return r;
}

bool VerifyProof(const StoredKeys& keys, const std::string& auth_message,
                 const std::string& proof) {
  if (proof.size() != 32 || keys.stored_key.size() != 32) return false;
  std::string client_key = Xor(proof, Hmac(keys.stored_key, auth_message));
  return SecretEquals(Sha256(client_key), keys.stored_key);
}

std::string ServerSignature(const StoredKeys& keys, const std::string& auth_message) {
  return Hmac(keys.server_key, auth_message);
}

std::string HmacSha256(const std::string& key, const std::string& data) { return Hmac(key, data); }

bool SecretEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zelt::engine::scram
