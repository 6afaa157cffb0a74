#include "services/cloudd/options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelt::cloudd {

const char kUsage[] =
    "usage: zelt-cloudd --token-key FILE [--listen HOST:PORT] [--data DIR] [--db URL]\n"
    "                   [--token-file FILE] [--threads N] [--max-body BYTES]\n"
    "                   [--public-url URL] [limits]\n"
    "       zelt-cloudd --insecure-no-auth --listen 127.0.0.1:PORT ...   (tests only)\n"
    "  --token-key   the tunnel service's token.pub: every request needs an access token\n"
    "                signed by it (\"Authorization: Bearer ...\") or the operator's token\n"
    "  --insecure-no-auth  no access tokens: anyone who reaches the service reads everything;\n"
    "                loopback addresses only\n"
    "  --listen      address to serve on (default 127.0.0.1:8899; port 0 picks one)\n"
    "  --data        folder of the database, the uploaded files and the uploads in progress\n"
    "                (default /var/lib/zelt-cloudd; one process per folder)\n"
    "  --db          postgresql://user@host:port/db keeps everything in PostgreSQL, so\n"
    "                several processes serve one deployment (default: SQLite in --data)\n"
    "  --tls         serve HTTPS (TLS 1.2 and newer) with a self-signed certificate made in\n"
    "                --data on first start (tls.crt; its key tls.key is owner-only)\n"
    "  --tls-cert FILE --tls-key FILE   serve HTTPS with this certificate chain and key\n"
    "  --token-file  file holding the operator's token (\"token\" header), which may do\n"
    "                everything\n"
    "  --threads     workers for database and file work (default 32)\n"
    "  --max-body    largest request body in bytes (default 8388608); larger ones get 413\n"
    "  --public-url  base of the icon addresses handed out (default http:// + Host header)\n"
    "limits (a client that breaks one gets 400, 408, 413 or 431 and is closed):\n"
    "  --max-header-bytes N    request line and headers (default 16384)\n"
    "  --max-headers N         header lines (default 100)\n"
    "  --header-timeout S      seconds to receive the headers (default 10)\n"
    "  --body-timeout S        seconds to receive the body (default 60)\n"
    "  --idle-timeout S        seconds a kept-alive connection may wait (default 30)\n"
    "  --send-timeout S        seconds an answer may make no progress (default 30)\n"
    "  --max-conns N           open connections (default 1024; more get 503)\n"
    "  --max-conns-per-ip N    open connections of one address (default 64; more get 429)\n"
    "  --io-threads N          event threads (default: one per processor)\n";

bool ParseSize(const std::string& text, size_t min, size_t max, size_t* out) {
  if (text.empty() || text.size() > 19) return false;
  size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

namespace {

bool ParseSeconds(const std::string& text, double* out) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || v < 0.05 || v > 86400) return false;
  *out = v;
  return true;
}

struct SizeFlag {
  const char* flag;
  size_t ServiceOptions::*field;
  size_t min;
  size_t max;
};

const SizeFlag kSizeFlags[] = {
    {"--threads", &ServiceOptions::threads, 1, 1024},
    {"--io-threads", &ServiceOptions::io_threads, 1, 64},
    {"--max-body", &ServiceOptions::max_body, 1024, size_t{1} << 40},
    {"--max-header-bytes", &ServiceOptions::max_header_bytes, 1024, 1024 * 1024},
    {"--max-headers", &ServiceOptions::max_headers, 1, 10000},
    {"--max-conns", &ServiceOptions::max_connections, 1, 1000000},
    {"--max-conns-per-ip", &ServiceOptions::max_connections_per_address, 1, 1000000},
};

struct SecondsFlag {
  const char* flag;
  double ServiceOptions::*field;
};

const SecondsFlag kSecondsFlags[] = {
    {"--header-timeout", &ServiceOptions::header_timeout},
    {"--body-timeout", &ServiceOptions::body_timeout},
    {"--idle-timeout", &ServiceOptions::idle_timeout},
    {"--send-timeout", &ServiceOptions::send_timeout},
};

bool ParseOne(const std::string& flag, std::string value, ServiceOptions* options,
              std::string* error) {
  for (const auto& f : kSizeFlags) {
    if (flag != f.flag) continue;
    if (ParseSize(value, f.min, f.max, &(options->*f.field))) return true;
    *error = flag + " wants a number from " + std::to_string(f.min) + " to " +
             std::to_string(f.max) + ", got " + value;
    return false;
  }
  for (const auto& f : kSecondsFlags) {
    if (flag != f.flag) continue;
    if (ParseSeconds(value, &(options->*f.field))) return true;
    *error = flag + " wants seconds from 0.05 to 86400, got " + value;
    return false;
  }
  if (flag == "--listen") {
    size_t colon = value.rfind(':');
    size_t port = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseSize(value.substr(colon + 1), 0, 65535, &port)) {
      *error = "--listen wants HOST:PORT, got " + value;
      return false;
    }
    options->host = value.substr(0, colon);
    if (options->host.size() > 2 && options->host.front() == '[' && options->host.back() == ']') {
      options->host = options->host.substr(1, options->host.size() - 2);
    }
    options->port = static_cast<int>(port);
  } else if (flag == "--data") {
    if (value.empty()) {
      *error = "--data needs a folder";
      return false;
    }
    options->data_dir = value;
  } else if (flag == "--db") {
    if (value.rfind("postgresql://", 0) != 0 && value.rfind("postgres://", 0) != 0) {
      *error = "--db wants a postgresql:// address, got " + RedactedUrl(value);
      return false;
    }
    options->db_url = value;
  } else if (flag == "--token-file") {
    options->token_file = value;
  } else if (flag == "--token-key") {
    options->token_key = value;
  } else if (flag == "--tls-cert" || flag == "--tls-key") {
    (flag == "--tls-cert" ? options->tls_cert : options->tls_key) = value;
    options->tls = true;
  } else if (flag == "--public-url") {
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
      *error = "--public-url wants an http:// or https:// address, got " + value;
      return false;
    }
    options->public_url = value;
  } else {
    *error = "unknown option " + flag;
    return false;
  }
  return true;
}

}  // namespace

// Flags that take a value, so a misspelt flag is named as unknown instead of as lacking a value.
static bool TakesValue(const std::string& flag) {
  for (const auto& f : kSizeFlags) {
    if (flag == f.flag) return true;
  }
  for (const auto& f : kSecondsFlags) {
    if (flag == f.flag) return true;
  }
  for (const char* f : {"--listen", "--data", "--db", "--token-file", "--token-key", "--tls-cert",
                        "--tls-key", "--public-url"}) {
    if (flag == f) return true;
  }
  return false;
}

bool ParseOptions(const std::vector<std::string>& args, ServiceOptions* options, std::string* error,
                  bool* help) {
  *help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    if (flag == "--help" || flag == "-h") {
      *help = true;
      return true;
    }
    if (flag == "--insecure-no-auth" && !has_value) {
      options->insecure_no_auth = true;
      continue;
    }
    if (flag == "--tls" && !has_value) {
      options->tls = true;
      continue;
    }
    if (!TakesValue(flag)) {
      *error = "unknown option " + flag;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = flag + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!ParseOne(flag, value, options, error)) return false;
  }
  return true;
}

namespace {

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

std::string AuthProblem(const ServiceOptions& o) {
  if (o.tls_cert.empty() != o.tls_key.empty()) return "--tls-cert and --tls-key go together";
  if (o.insecure_no_auth && !o.token_key.empty()) {
    return "--insecure-no-auth and --token-key exclude each other";
  }
  if (o.insecure_no_auth && !IsLoopback(o.host)) {
    return "--insecure-no-auth serves loopback addresses only, not " + o.host;
  }
  if (!o.insecure_no_auth && o.token_key.empty()) {
    return "--token-key FILE is required (the tunnel service's token.pub)";
  }
  return {};
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  const char* space = " \t\r\n";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) {
    *error = "the token file " + path + " is empty";
    return false;
  }
  size_t last = text.find_last_not_of(space);
  *token = text.substr(first, last - first + 1);
  return true;
}

std::string RedactedUrl(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t at = url.find('@', start);
  size_t slash = url.find('/', start);
  if (at == std::string::npos || (slash != std::string::npos && at > slash)) {
    // Parameters may carry a password too.
    size_t q = url.find('?');
    return q == std::string::npos ? url : url.substr(0, q);
  }
  std::string user = url.substr(start, at - start);
  size_t colon = user.find(':');
  if (colon != std::string::npos) user = user.substr(0, colon) + ":***";
  std::string rest = url.substr(at);
  size_t q = rest.find('?');
  if (q != std::string::npos) rest = rest.substr(0, q);
  return url.substr(0, start) + user + rest;
}

}  // namespace zelt::cloudd
