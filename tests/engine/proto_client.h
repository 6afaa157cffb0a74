// A blocking client of zelt-tunneld's protocol for tests that play a node by hand: an attacker,
// a peer that never answers, or a far node that breaks the rules on purpose. One thread drives
// an instance.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "engine/protocol/frame.h"
#include "engine/protocol/scram.h"
#include "tests/support/test_env.h"
#include "tests/support/tunnel_fixture.h"

namespace zelt::test {

class ProtoClient {
 public:
  explicit ProtoClient(uint16_t port) : fd_(ConnectLoopback(port)) {}
  ~ProtoClient() {
    if (fd_ >= 0) close(fd_);
  }
  ProtoClient(const ProtoClient&) = delete;
  ProtoClient& operator=(const ProtoClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(const engine::Message& m) {
    std::string bytes = engine::Encode(m);
    return fd_ >= 0 && SendAll(fd_, bytes.data(), bytes.size());
  }

  // The next frame; false on a close, a bad frame or when `timeout` passes first.
  bool Recv(engine::Message* m, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
      engine::ParseStatus s = parser_.Next(m);
      if (s == engine::ParseStatus::kOk) return true;
      if (s != engine::ParseStatus::kNeedMore) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[16384];
      ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return false;
      parser_.Feed(buf, static_cast<size_t>(r));
    }
    return false;
  }

  // The next frame of type `type`, passing over the others (presence, pings).
  bool RecvType(engine::MsgType type, engine::Message* m,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Recv(m, std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now()))) {
      if (m->type == type) return true;
    }
    return false;
  }

  // Sends the first login frame; the answer is a challenge or a refusal.
  bool StartLogin(const std::string& id, const std::string& token = "",
                  const std::string& private_addr = "") {
    nonce_ = engine::scram::ToHex(engine::scram::RandomBytes(12));
    id_ = id;
    engine::Message m(engine::MsgType::kLoginStart);
    m.Set(engine::Field::kUser, id).Set(engine::Field::kNonce, nonce_);
    if (!token.empty()) m.Set(engine::Field::kToken, token);
    if (!private_addr.empty()) m.Set(engine::Field::kPrivateAddr, private_addr);
    return Send(m);
  }

  // A whole SCRAM login; the service's code, or -1 when the connection failed. The challenge
  // is kept in *challenge when given.
  int Login(const std::string& id, const std::string& pass, const std::string& token = "",
            const std::string& private_addr = "", engine::Message* challenge = nullptr) {
    engine::Message m;
    if (!StartLogin(id, token, private_addr) || !Recv(&m)) return -1;
    if (challenge) *challenge = m;
    if (m.type == engine::MsgType::kLoginResult) return Code(m);
    std::string salt;
    if (m.type != engine::MsgType::kLoginChallenge ||
        !engine::scram::FromHex(m.Str(engine::Field::kSalt), &salt)) {
      return -1;
    }
    auto iterations = static_cast<uint32_t>(m.U64Or(engine::Field::kIterations, 0));
    std::string combined = m.Str(engine::Field::kNonce);
    auto r = engine::scram::ClientFinal(
        pass, salt, iterations,
        engine::scram::AuthMessage(id_, nonce_, combined, salt, iterations));
    if (!Send(engine::Message(engine::MsgType::kLoginProof)
                  .Set(engine::Field::kNonce, combined)
                  .Set(engine::Field::kProof, engine::scram::ToHex(r.proof))) ||
        !RecvType(engine::MsgType::kLoginResult, &m)) {
      return -1;
    }
    return Code(m);
  }

 private:
  static int Code(const engine::Message& m) {
    return static_cast<int>(m.U64Or(engine::Field::kErrcode, 255));
  }

  int fd_ = -1;
  engine::FrameParser parser_;
  std::string nonce_, id_;
};

}  // namespace zelt::test
