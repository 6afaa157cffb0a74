// The HTTP face of the cloud configuration service: the routes that answer the client and
// server libraries, each a named handler registered from one table. CloudService is created once by
// main, installs its handlers on one httplib::Server and must outlive it; handlers run on the
// server's worker threads and share only the CloudStore.
#pragma once

#include "services/cloudd/options.h"

namespace httplib {
class Server;
}

namespace zelt::cloudd {

class CloudStore;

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
