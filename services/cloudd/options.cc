#include "services/cloudd/options.h"

#include <fstream>
#include <sstream>

namespace zelt::cloudd {

const char kUsage[] =
    "usage: zelt-cloudd [--listen HOST:PORT] [--data DIR] [--token-file FILE]\n"
    "                   [--threads N] [--max-body BYTES] [--public-url URL]\n"
    "  --listen      address to serve on (default 127.0.0.1:8899; port 0 picks one)\n"
    "  --data        folder of the database and the uploaded files (default zelt-cloudd-data)\n"
    "  --token-file  file holding the token that writes must send in the \"token\" header\n"
    "  --threads     worker threads, one per open connection (default 32)\n"
    "  --max-body    largest request body in bytes (default 8388608); larger ones get 413\n"
    "  --public-url  base of the icon addresses handed out (default http:// + Host header)\n";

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
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = flag + " needs a value";
        return false;
      }
      value = args[++i];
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
    } else if (flag == "--token-file") {
      options->token_file = value;
    } else if (flag == "--threads") {
      if (!ParseSize(value, 1, 1024, &options->threads)) {
        *error = "--threads wants a number from 1 to 1024, got " + value;
        return false;
      }
    } else if (flag == "--max-body") {
      if (!ParseSize(value, 1024, size_t{1} << 40, &options->max_body)) {
        *error = "--max-body wants a number of bytes of at least 1024, got " + value;
        return false;
      }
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
  }
  return true;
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

}  // namespace zelt::cloudd
