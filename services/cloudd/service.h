// The cloud configuration service as an HttpApp: the routes that answer the client and
// server libraries, each a named handler registered from one table, with the answers of the
// read routes kept in an AnswerCache until a write to their group. Each route names the rule its
// caller must meet (see access.h); the caller is known before any of the body is read. CloudService
// is created once by main and outlives the server; its methods run on the server's event threads
// (Admit, ServeFast) and workers (Serve) at once and share only the store and the cache.
#pragma once

#include <memory>
#include <string>

#include "services/cloudd/access.h"
#include "services/cloudd/answer_cache.h"
#include "services/cloudd/http_server.h"
#include "services/cloudd/options.h"

namespace zelt::cloudd {

class CloudStore;
class RequestLog;

class CloudService : public HttpApp {
 public:
  // `verify` null: authorization is off (--insecure-no-auth). Refusals are noted in `log`.
  CloudService(CloudStore* store, const ServiceOptions& options,
               std::unique_ptr<token::VerifyKey> verify, RequestLog* log);

  Admission Admit(HttpRequest& req, HttpResponse* res) override;
  bool ServeFast(const HttpRequest& req, HttpResponse* res) override;
  void Serve(HttpRequest& req, HttpResponse* res) override;
  void Fail(HttpResponse* res, int status, const std::string& message) override;

 private:
  CloudStore* const store_;  // not owned
  const ServiceOptions options_;
  const Gate gate_;
  RequestLog* const log_;  // not owned; may be null
  AnswerCache cache_;
};

}  // namespace zelt::cloudd
