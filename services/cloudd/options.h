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
  std::string data_dir = "zelt-cloudd-data";
  std::string token_file;
  std::string token;    // read from token_file; empty: writes are not checked
  size_t threads = 32;  // httplib keeps a worker per open connection
  size_t max_body = 8 * 1024 * 1024;
  std::string public_url;  // base of icon addresses; empty: taken from the request's Host
};

// Parses the command line (without argv[0]). Returns false with *error on bad flags;
// *help is set for --help. Does not read the token file.
bool ParseOptions(const std::vector<std::string>& args, ServiceOptions* options, std::string* error,
                  bool* help);

// Reads the token file: its content without surrounding white space, never empty.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

// A decimal number from min to max, digits only.
bool ParseSize(const std::string& text, size_t min, size_t max, size_t* out);

extern const char kUsage[];

}  // namespace zelt::cloudd
