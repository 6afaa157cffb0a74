// The HTTP face of the cloud configuration service: the options of zelt-cloudd and the routes
// that answer the client and server libraries. CloudService is created once by main, installs
// its handlers on one httplib::Server and must outlive it; handlers run on the server's worker
// threads and share only the CloudStore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace zelt::cloudd {

class CloudStore;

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

extern const char kUsage[];

class CloudService {
 public:
  CloudService(CloudStore* store, const ServiceOptions& options);

  // Routes, error answers, body limit, socket options, request log and the worker pool;
  // before the server binds its port.
  void Install(httplib::Server* server);

 private:
  CloudStore* store_;  // not owned
  ServiceOptions options_;
};

}  // namespace zelt::cloudd
