// The cloud configuration service as an HttpApp: the routes that answer the client and
// server libraries, each a named handler registered from one table, with the answers of the
// read routes kept in an AnswerCache until a write to their group. CloudService is created
// once by main and outlives the server; its methods run on the server's event threads (Admit,
// ServeFast) and workers (Serve) at once and share only the store and the cache.
#pragma once

#include <string>

#include "services/cloudd/answer_cache.h"
#include "services/cloudd/http_server.h"
#include "services/cloudd/options.h"

namespace zelt::cloudd {

class CloudStore;

class CloudService : public HttpApp {
 public:
  CloudService(CloudStore* store, const ServiceOptions& options);

  Admission Admit(HttpRequest& req, HttpResponse* res) override;
  bool ServeFast(const HttpRequest& req, HttpResponse* res) override;
  void Serve(HttpRequest& req, HttpResponse* res) override;
  void Fail(HttpResponse* res, int status, const std::string& message) override;

 private:
  CloudStore* const store_;  // not owned
  const ServiceOptions options_;
  AnswerCache cache_;
};

}  // namespace zelt::cloudd
