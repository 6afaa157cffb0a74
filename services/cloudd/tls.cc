#include "services/cloudd/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelt::cloudd {
namespace {

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return e ? buf : "unknown error";
}

std::string Pem(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio && write(bio, object) == 1) {
    char* data;
    long n = BIO_get_mem_data(bio, &data);
    out.assign(data, n);
  }
  BIO_free(bio);
  return out;
}

int WriteKey(BIO* bio, void* key) {
  return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr,
                                  nullptr);
}
int WriteCert(BIO* bio, void* cert) { return PEM_write_bio_X509(bio, static_cast<X509*>(cert)); }

// Writes `data` to a new file next to `path` and moves it there, with `mode` from the start.
bool WriteNew(const std::string& path, const std::string& data, mode_t mode, std::string* error) {
  std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  bool ok = fd >= 0 && fchmod(fd, mode) == 0 &&
            write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
            fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    *error = "cannot write " + path + ": " + strerror(errno);
    unlink(tmp.c_str());
  }
  return ok;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

void SslCtxFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

TlsContext MakeServerContext(const std::string& cert_file, const std::string& key_file,
                             std::string* error) {
  TlsContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    *error = "cannot make a TLS context: " + OpenSslError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(
      ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  // Answers are written from buffers that may move between retries of a partial write.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_SERVER);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
    *error = "cannot use the certificate " + cert_file + ": " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    *error = "cannot use the key " + key_file + " with " + cert_file + ": " + OpenSslError();
    return nullptr;
  }
  return ctx;
}

bool EnsureSelfSignedCertificate(const std::string& dir, const std::string& host,
                                 std::string* cert_file, std::string* key_file,
                                 std::string* error) {
  *cert_file = dir + "/tls.crt";
  *key_file = dir + "/tls.key";
  if (Exists(*cert_file) && Exists(*key_file)) return true;

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("zelt-cloudd"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
    unsigned char addr[16];
    bool is_ip =
        inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
    bool is_name = !host.empty() && host.find_first_not_of(
                                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789.-") == std::string::npos;
    if (is_ip && host != "0.0.0.0" && host != "::" && host != "127.0.0.1" && host != "::1") {
      san += ",IP:" + host;
    } else if (!is_ip && is_name && host != "localhost") {
      san += ",DNS:" + host;
    }
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                              {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                              {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                              {NID_ext_key_usage, "serverAuth"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
      ok = ok && ext && X509_add_ext(cert, ext, -1) == 1;
      X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  std::string key_pem = ok ? Pem(WriteKey, key) : "";
  std::string cert_pem = ok ? Pem(WriteCert, cert) : "";
  EVP_PKEY_free(key);
  X509_free(cert);
  if (key_pem.empty() || cert_pem.empty()) {
    *error = "cannot make a self-signed certificate: " + OpenSslError();
    return false;
  }
  // The key first: a certificate on disk always has its key beside it.
  return WriteNew(*key_file, key_pem, 0600, error) && WriteNew(*cert_file, cert_pem, 0644, error);
}

}  // namespace zelt::cloudd
