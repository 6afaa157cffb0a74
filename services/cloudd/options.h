// The command line of zelt-cloudd: what main parses once before anything starts, then hands
// by value to the service. Pure functions apart from ReadTokenFile; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelt::cloudd {

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 8899;
  std::string data_dir =
      "/var/lib/zelt-cloudd";  // the package's state folder, never the current one
  std::string db_url;          // postgresql://...; empty: SQLite in data_dir
  std::string token_file;
  std::string token;      // read from token_file: the operator's credential
  std::string token_key;  // the tunnel service's token.pub; access tokens are checked with it
  bool insecure_no_auth = false;
  bool tls = false;       // HTTPS; set by --tls, --tls-cert or --tls-key
  std::string tls_cert;   // PEM chain; empty with tls: a self-signed one in data_dir
  std::string tls_key;    // no key: loopback only, writes checked against `token` only
  size_t threads = 32;    // workers for database and file work
  size_t io_threads = 0;  // event threads; 0: one per processor
  size_t max_body = 8 * 1024 * 1024;
  std::string public_url;  // base of icon addresses; empty: taken from the request's Host
  size_t max_header_bytes = 16 * 1024;
  size_t max_headers = 100;
  double header_timeout = 10;  // seconds
  double body_timeout = 60;
  double idle_timeout = 30;
  double send_timeout = 30;
  size_t max_connections = 1024;
  size_t max_connections_per_address = 64;
};

// Parses the command line (without argv[0]). Returns false with *error on bad flags;
// *help is set for --help. Does not read the token file.
bool ParseOptions(const std::vector<std::string>& args, ServiceOptions* options, std::string* error,
                  bool* help);

// Why the options may not start a service as they stand (no key and no --insecure-no-auth,
// or --insecure-no-auth on an address others reach); empty when they may.
std::string AuthProblem(const ServiceOptions& options);

// Reads the token file: its content without surrounding white space, never empty.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

// A decimal number from min to max, digits only.
bool ParseSize(const std::string& text, size_t min, size_t max, size_t* out);

// The database address without its password, for log lines.
std::string RedactedUrl(const std::string& url);

extern const char kUsage[];

}  // namespace zelt::cloudd
