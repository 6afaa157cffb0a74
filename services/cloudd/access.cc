#include "services/cloudd/access.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <string_view>

namespace zelt::cloudd {
namespace {

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The "token" header, bare or in double quotes (the server library quotes it).
std::string OperatorTokenOf(const RequestHead& head) {
  const std::string* h = head.Find("token");
  if (!h) return {};
  std::string sent = *h;
  if (sent.size() >= 2 && sent.front() == '"' && sent.back() == '"') {
    sent = sent.substr(1, sent.size() - 2);
  }
  return sent;
}

}  // namespace

Gate::Gate(std::unique_ptr<token::VerifyKey> verify, std::string operator_token)
    : verify_(std::move(verify)), operator_token_(std::move(operator_token)) {}

bool Gate::Identify(const RequestHead& head, bool write, int64_t now, Caller* caller,
                    std::string* why) const {
  *caller = Caller();
  const std::string sent = OperatorTokenOf(head);
  if (!verify_) {
    if (!write || operator_token_.empty()) return true;
    if (SameSecret(sent, operator_token_)) {
      caller->kind = Caller::Kind::kOperator;
      return true;
    }
    *why = sent.empty() ? "token required" : "wrong token";
    return false;
  }
  if (const std::string* auth = head.Find("Authorization")) {
    constexpr std::string_view kBearer = "Bearer ";  // the scheme's case does not matter
    std::string_view value(*auth);
    if (value.size() <= kBearer.size() ||
        strncasecmp(value.data(), kBearer.data(), kBearer.size()) != 0) {
      *why = "Authorization is not a bearer token";
      return false;
    }
    std::string failed;
    auto claims = verify_->Verify(value.substr(kBearer.size()), now, &failed);
    if (!claims) {
      *why = "access token refused: " + failed;
      return false;
    }
    caller->kind = claims->role == token::kRoleServer ? Caller::Kind::kServer : Caller::Kind::kUser;
    caller->group = std::move(claims->group);
    caller->user = std::move(claims->user);
    return true;
  }
  // The server library sends an empty quoted token with its uploads: that is no credential.
  if (!sent.empty() && !operator_token_.empty() && SameSecret(sent, operator_token_)) {
    caller->kind = Caller::Kind::kOperator;
    return true;
  }
  *why = sent.empty() ? "no credentials" : "wrong operator token";
  return false;
}

Verdict Gate::Check(const Caller& caller, Rule rule, const std::string& group,
                    const std::string* named_user) {
  switch (caller.kind) {
    case Caller::Kind::kAnyone:
    case Caller::Kind::kOperator:
      return Verdict::kAllow;
    case Caller::Kind::kServer:
      return caller.group == group ? Verdict::kAllow : Verdict::kForbidden;
    case Caller::Kind::kUser:
      break;
  }
  if (caller.group != group) return Verdict::kForbidden;
  switch (rule) {
    case Rule::kGroupServer:
      return Verdict::kForbidden;
    case Rule::kSelfOrServer:
      return named_user && *named_user == caller.user ? Verdict::kAllow : Verdict::kForbidden;
    case Rule::kBoundOrServer:
      return Verdict::kAllowIfBound;
    case Rule::kOwnOrServer:
      return caller.user.empty() ? Verdict::kForbidden : Verdict::kAllow;
  }
  return Verdict::kForbidden;
}

}  // namespace zelt::cloudd
