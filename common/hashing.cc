#include "common/hashing.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A base64 filter without line breaks in front of mem, owning it; null (and mem freed) when either
// could not be made.
BioPtr Base64Over(BIO* mem) {
  BIO* b64 = BIO_new(BIO_f_base64());
  if (!b64 || !mem) {
    BIO_free(b64);
    BIO_free(mem);
    return nullptr;
  }
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  return BioPtr(BIO_push(b64, mem));
}

}  // namespace

std::wstring MD5(const char* text) {
  if (!text) text = "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text, std::strlen(text), digest, &len, EVP_md5(), nullptr)) return L"";
  static const wchar_t* kDigits = L"0123456789abcdef";
  std::wstring out;
  for (unsigned i = 0; i < len; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

// The whole account is hashed: a 64-byte copy would cut long accounts, and both libraries agree.
std::wstring CreateMd5ByAccount(std::string account) { return MD5(account.c_str()).substr(0, 8); }

std::string getMD5Random() {
  static std::once_flag seeded;
  std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
  char text[64];
  std::snprintf(text, sizeof text, "brooknest+%lld%d", static_cast<long long>(std::time(nullptr)),
                std::rand());
  return ws2s(MD5(text));
}

std::string Base64Encode(const std::string& data) {
  BIO* mem = BIO_new(BIO_s_mem());
  BioPtr chain = Base64Over(mem);
  if (!chain) return "";
  BIO* b64 = chain.get();
  if (!data.empty() && BIO_write(b64, data.data(), static_cast<int>(data.size())) <= 0) return "";
  if (BIO_flush(b64) != 1) return "";
  BUF_MEM* buf = nullptr;
  BIO_get_mem_ptr(mem, &buf);
  return buf ? std::string(buf->data, buf->length) : std::string();
}

std::string Base64Decode(const std::string& text) {
  if (text.empty()) return "";
  BioPtr chain = Base64Over(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!chain) return "";
  BIO* b64 = chain.get();
  std::string out;
  char buf[4096];
  for (;;) {
    int n = BIO_read(b64, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
