/*
 * Loads or creates the host's self-signed TLS identity. When both files already exist as regular
 * files, only the key's mode is reset. Otherwise an RSA key and a certificate are made in memory,
 * each is written to a ".new" file, and both are renamed into place.
 */
#include "services/rdphost/tls_identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace zelt::rdphost {
namespace {

// Only regular files count, so a folder or device at either path makes the identity be made again.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any old entry is removed first so that O_EXCL can succeed, and O_NOFOLLOW refuses a link left at
// the path. fchmod sets the mode exactly, which open alone does not do under a umask. Returns
// nullptr on failure, closing the descriptor when fdopen fails.
FILE* CreateFile(const std::string& path, mode_t mode) {
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  fchmod(fd, mode);
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

}  // namespace

bool EnsureTlsIdentity(const std::string& dir, std::string* cert_file, std::string* key_file,
                       std::string* why) {
  *cert_file = dir + "/tls.crt";
  *key_file = dir + "/tls.key";
  if (Exists(*cert_file) && Exists(*key_file)) {
    chmod(key_file->c_str(), 0600);
    return true;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return *why = "cannot make a key", false;
  // Version value 2 makes this an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  FILE* rnd = std::fopen("/dev/urandom", "rb");
  bool got = rnd && std::fread(serial, 1, sizeof serial, rnd) == sizeof serial;
  if (rnd) std::fclose(rnd);
  if (!got) return *why = "no randomness", false;
  // Clearing the top bit keeps the 16-byte serial a positive ASN.1 integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from one hour back, which tolerates client clocks running slightly behind, for about ten
  // years.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  // The preset name stays when gethostname fails, and the last byte is never written, so the name
  // is always terminated.
  char host[256] = "zelt-rdphost";
  gethostname(host, sizeof host - 1);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char*>(host), -1,
                             -1, 0);
  // Self-signed: the issuer is the subject name just built.
  X509_set_issuer_name(cert.get(), name);
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return *why = "cannot sign", false;

  std::string key_tmp = *key_file + ".new", cert_tmp = *cert_file + ".new";
  FILE* kf = CreateFile(key_tmp, 0600);
  if (!kf) return *why = "cannot write " + key_tmp, false;
  bool ok = PEM_write_PrivateKey(kf, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  ok = std::fclose(kf) == 0 && ok;
  FILE* cf = CreateFile(cert_tmp, 0644);
  if (!cf) return *why = "cannot write " + cert_tmp, false;
  ok = PEM_write_X509(cf, cert.get()) == 1 && ok;
  ok = std::fclose(cf) == 0 && ok;
  // Each file appears under its final name only by rename, so a reader never sees a half-written
  // PEM. The key is renamed before the certificate.
  if (!ok || rename(key_tmp.c_str(), key_file->c_str()) != 0 ||
      rename(cert_tmp.c_str(), cert_file->c_str()) != 0) {
    return *why = "cannot store the TLS identity in " + dir, false;
  }
  return true;
}

}  // namespace zelt::rdphost
