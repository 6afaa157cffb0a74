// The host's TLS identity: a self-signed RSA certificate made on first start in the data folder
// (certificate 0644, key 0600, both owned by the host's user), kept across restarts so clients
// that pinned it on first use keep trusting it. Called once by main before any connection.
#pragma once

#include <string>

namespace zelt::rdphost {

// Creates DIR/tls.crt and DIR/tls.key when either is missing; false with a reason on failure.
bool EnsureTlsIdentity(const std::string& dir, std::string* cert_file, std::string* key_file,
                       std::string* why);

}  // namespace zelt::rdphost
