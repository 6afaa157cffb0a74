// Who may do what in the cloud service. A Gate names the caller of a request from its
// credentials (a verified access token of the tunnel service, the operator's token, or anyone
// while authorization is off) and judges it against the rule of the route. The Gate is made
// once by the service and never changes, so the event threads and workers use it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "services/cloudd/http_parser.h"
#include "services/token/access_token.h"

namespace zelt::cloudd {

struct Caller {
  enum class Kind {
    kAnyone,    // authorization is off
    kOperator,  // the operator's token: everything
    kUser,      // a token of role "user"
    kServer,    // a token of role "server"
  };
  Kind kind = Kind::kAnyone;
  std::string group, user;  // of a token
};

// What a route asks of its caller, besides belonging to the group the request names.
enum class Rule {
  kGroupServer,    // the group's server role only
  kSelfOrServer,   // the user the request names, or the group's server role
  kBoundOrServer,  // a user bound to the application the request names, or the server role
  kOwnOrServer,    // any member, limited to what is the caller's own; the server role: all
};

enum class Verdict { kAllow, kAllowIfBound, kForbidden };

class Gate {
 public:
  // `verify` null: authorization is off, and only writes are checked, against the operator's
  // token when there is one (the old behaviour, for loopback test set-ups).
  Gate(std::unique_ptr<token::VerifyKey> verify, std::string operator_token);

  bool enforcing() const { return verify_ != nullptr; }

  // The caller of a request, from "Authorization: Bearer" or the operator's "token" header.
  // False when the credentials do not hold (answer 401, or 403 for a write while
  // authorization is off); *why says which check failed, for the log only.
  bool Identify(const RequestHead& head, bool write, int64_t now, Caller* caller,
                std::string* why) const;

  // The caller against the rule, for data of `group`; `named_user` is the user a request
  // names (kSelfOrServer), null when it names none.
  static Verdict Check(const Caller& caller, Rule rule, const std::string& group,
                       const std::string* named_user);

 private:
  const std::unique_ptr<token::VerifyKey> verify_;
  const std::string operator_token_;
};

}  // namespace zelt::cloudd
