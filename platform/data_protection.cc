#include "platform/data_protection.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "platform/system_info.h"

namespace zelt::platform {
namespace {

constexpr char kKeyFileName[] = "data_protection.key";
// Key file: magic, then the user's random secret. Never the AES key itself: that is derived
// from the secret, the machine identity and the user id, so a copy opens nothing elsewhere.
constexpr char kKeyMagic[] = {'Z', 'D', 'P', 'K', 1};
constexpr size_t kSecretSize = 32;
constexpr size_t kKeyFileSize = sizeof kKeyMagic + kSecretSize;

// Blob: magic | nonce | description length in code points (LE32) | description (UTF-32LE) |
// ciphertext | tag. Everything before the ciphertext is authenticated as associated data.
constexpr char kBlobMagic[] = {'Z', 'D', 'P', 1};
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kHeaderSize = sizeof kBlobMagic + kNonceSize + 4;

// Wipes key material when it goes out of scope.
struct Secret {
  unsigned char bytes[kSecretSize] = {};
  ~Secret() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

std::string KeyFolder() { return AppDataDir() + "/ZELT-RDS"; }

// kBad: a file that is not a key of this user (wrong owner, size or magic); kUnreadable: it
// could not be read at all (permissions, I/O), which says nothing about whose it is.
enum class KeyFile { kRead, kMissing, kBad, kUnreadable };

bool ReadFully(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

KeyFile ReadKeyFile(const std::string& path, Secret* secret) {
  // Not through a symbolic link: the file must be the user's own, in the user's folder.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyFile::kMissing;
    return errno == ELOOP ? KeyFile::kBad : KeyFile::kUnreadable;
  }
  struct stat st {};
  char buf[kKeyFileSize + 1];
  KeyFile state = KeyFile::kBad;
  if (fstat(fd, &st) != 0) {
    state = KeyFile::kUnreadable;
  } else if (S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
             st.st_size == static_cast<off_t>(kKeyFileSize)) {
    if (!ReadFully(fd, buf, kKeyFileSize))
      state = KeyFile::kUnreadable;
    else if (std::string(buf, sizeof kKeyMagic) == std::string(kKeyMagic, sizeof kKeyMagic))
      state = KeyFile::kRead;
  }
  // A key file that others can read is put back to owner-only rather than refused.
  if (state == KeyFile::kRead && (st.st_mode & 077) != 0) fchmod(fd, S_IRUSR | S_IWUSR);
  close(fd);
  if (state == KeyFile::kRead) std::copy(buf + sizeof kKeyMagic, buf + kKeyFileSize, secret->bytes);
  OPENSSL_cleanse(buf, sizeof buf);
  return state;
}

// Makes the key file unless it exists. The new key is complete on disk before link() puts it
// in place, and link() never replaces a file, so racing threads or processes all end up
// reading the one that landed first.
bool CreateKeyFile(const std::string& folder, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    chmod(folder.c_str(), S_IRWXU);
  }
  std::string tmp = folder + "/." + kKeyFileName + ".XXXXXX";
  int fd = mkstemp(tmp.data());  // owner-only
  if (fd < 0) return false;
  Secret secret;
  std::string content(kKeyMagic, sizeof kKeyMagic);
  bool ok = RAND_bytes(secret.bytes, kSecretSize) == 1;
  content.append(reinterpret_cast<const char*>(secret.bytes), kSecretSize);
  ok = ok && fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteFully(fd, content.data(), content.size()) &&
       fsync(fd) == 0;
  OPENSSL_cleanse(content.data(), content.size());
  if (close(fd) != 0) ok = false;
  if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(tmp.c_str());
  if (ok) SyncFileToDisk(folder);
  return ok;
}

// The AES key of this user on this machine: HMAC-SHA-256 keyed with the file's secret over the
// machine identity and the user id. False without a machine identity: the key could not be
// bound to anything.
bool DeriveKey(const Secret& secret, Secret* key) {
  const std::string machine = MachineGuid();
  if (machine.empty()) return false;
  std::string context = "ZELT-RDS data protection v1";
  context += '\0';
  context += machine;
  context += '\0';
  context += std::to_string(geteuid());
  unsigned int size = 0;
  return HMAC(EVP_sha256(), secret.bytes, kSecretSize,
              reinterpret_cast<const unsigned char*>(context.data()), context.size(), key->bytes,
              &size) != nullptr &&
         size == kSecretSize;
}

Unprotected UserKey(const std::string& folder, bool create, Secret* key) {
  const std::string path = folder + "/" + kKeyFileName;
  Secret secret;
  KeyFile state = ReadKeyFile(path, &secret);
  if (state == KeyFile::kMissing && create && CreateKeyFile(folder, path))
    state = ReadKeyFile(path, &secret);
  switch (state) {
    case KeyFile::kRead:
      return DeriveKey(secret, key) ? Unprotected::kOpened : Unprotected::kUnavailable;
    case KeyFile::kMissing:
      return create ? Unprotected::kUnavailable : Unprotected::kNotSealedHere;
    case KeyFile::kBad:
      return Unprotected::kNotSealedHere;
    case KeyFile::kUnreadable:
      break;
  }
  return Unprotected::kUnavailable;
}

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetLe32(const unsigned char* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool ProtectData(const std::string& data, const std::wstring& description, std::string* blob) {
  return ProtectDataIn(KeyFolder(), data, description, blob);
}

bool UnprotectData(const std::string& blob, std::string* data, std::wstring* description) {
  return UnprotectDataIn(KeyFolder(), blob, data, description) == Unprotected::kOpened;
}

bool ProtectDataIn(const std::string& key_folder, const std::string& data,
                   const std::wstring& description, std::string* blob) {
  if (!blob || data.size() > INT_MAX / 2 || description.size() > INT_MAX / 8) return false;
  Secret key;
  if (UserKey(key_folder, true, &key) != Unprotected::kOpened) return false;

  std::string out(kBlobMagic, sizeof kBlobMagic);
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, kNonceSize) != 1) return false;
  out.append(reinterpret_cast<const char*>(nonce), kNonceSize);
  PutLe32(&out, static_cast<uint32_t>(description.size()));
  for (wchar_t c : description) PutLe32(&out, static_cast<uint32_t>(c));
  const size_t aad_size = out.size();

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(out), static_cast<int>(aad_size)) != 1)
    return false;
  out.resize(aad_size + data.size() + kTagSize);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + aad_size;
  int written = 0;
  if (!data.empty() && EVP_EncryptUpdate(ctx.get(), cipher, &written, Bytes(data),
                                         static_cast<int>(data.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) != 1 ||
      static_cast<size_t>(written + len) != data.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + data.size()) != 1)
    return false;
  *blob = std::move(out);
  return true;
}

Unprotected UnprotectDataIn(const std::string& key_folder, const std::string& blob,
                            std::string* data, std::wstring* description) {
  if (!data || blob.size() < kHeaderSize + kTagSize || blob.size() > INT_MAX ||
      blob.compare(0, sizeof kBlobMagic, kBlobMagic, sizeof kBlobMagic) != 0)
    return Unprotected::kNotSealedHere;
  const unsigned char* p = Bytes(blob);
  const uint32_t units = GetLe32(p + sizeof kBlobMagic + kNonceSize);
  if (units > (blob.size() - kHeaderSize - kTagSize) / 4) return Unprotected::kNotSealedHere;
  const size_t aad_size = kHeaderSize + size_t{units} * 4;
  const size_t cipher_size = blob.size() - aad_size - kTagSize;

  // Only an existing key can open anything: a missing key file is not created here.
  Secret key;
  if (Unprotected state = UserKey(key_folder, false, &key); state != Unprotected::kOpened)
    return state;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(cipher_size, '\0');
  int written = 0, len = 0;
  unsigned char tag[kTagSize];
  std::copy(p + aad_size + cipher_size, p + blob.size(), tag);
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes,
                               p + sizeof kBlobMagic) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, p, static_cast<int>(aad_size)) == 1 &&
            (cipher_size == 0 ||
             EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                               p + aad_size, static_cast<int>(cipher_size)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                                &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Unprotected::kNotSealedHere;
  }
  if (description) {
    description->clear();
    for (uint32_t i = 0; i < units; ++i)
      description->push_back(static_cast<wchar_t>(GetLe32(p + kHeaderSize + 4 * i)));
  }
  *data = std::move(plain);
  return Unprotected::kOpened;
}

}  // namespace zelt::platform
