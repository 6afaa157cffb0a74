// TLS of zelt-cloudd: the server context (TLS 1.2 and newer, the certificate and key the
// administrator gives) and the self-signed certificate the service makes in its data folder on
// first start when given none. Called by main before the server starts; the context is then
// only read, by every event thread.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace zelt::cloudd {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const;
};
using TlsContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A server context for `cert_file` (PEM, the chain after the certificate) and `key_file`;
// nullptr and *error when they cannot be used together.
TlsContext MakeServerContext(const std::string& cert_file, const std::string& key_file,
                             std::string* error);

// DIR/tls.crt and DIR/tls.key, made when missing: a P-256 key (owner-only) and a certificate
// signed by it for localhost, 127.0.0.1, ::1 and `host` when that is a name or an address.
// False and *error on failure.
bool EnsureSelfSignedCertificate(const std::string& dir, const std::string& host,
                                 std::string* cert_file, std::string* key_file, std::string* error);

}  // namespace zelt::cloudd
