// Wire frames shared by the engine and zelt-tunneld: a 5-byte header (type, 32-bit big-endian
// payload length) and a payload of tagged fields (field id, 16-bit length, bytes). Pure code:
// bytes in, messages or errors out, no sockets. A FrameParser belongs to one connection and is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelt::engine {

enum class MsgType : uint8_t {
  kLoginStart = 1,  // node -> service: user, nonce, node facts
  kLoginChallenge,  // service -> node: salt, iterations, combined nonce
  kLoginProof,      // node -> service: client proof
  kLoginResult,     // service -> node: errcode, server signature, addresses
  kKicked,          // service -> node: another node logged in with this ID
  kPresence,        // service -> node: a peer of the group came or went
  kOpenRequest,     // node -> service: open a stream to a peer's target
  kIncoming,        // service -> target node: a stream is coming
  kIncomingAck,     // target node -> service: accepted or refused
  kOpenResult,      // service -> requesting node: ticket or errcode
  kAttach,          // first frame of a stream connection: the ticket
  kPing,
  kPong,
  kProbe,         // node -> peer's tunnel listener: are you there
  kProbeReply,    // peer -> node: its presence token
  kLogout,        // node -> service: orderly logout
  kAttachAck,     // peer's tunnel port -> node: the ticket is taken, stream bytes follow
  kPresenceList,  // service -> node: presence changes of the group, packed (presence.h)
  kPeerQuery,     // node -> service: a peer's token and addresses, answered with kPresence
  kAccessToken,   // service -> node: a signed access token (after login and on renewal), or the
                  // errcode of a refused renewal
  kTokenRenew,    // node -> service: a fresh access token, please
};
constexpr uint8_t kMaxMsgType = static_cast<uint8_t>(MsgType::kTokenRenew);

enum class Field : uint8_t {
  kUser = 1,
  kNonce,
  kSalt,
  kIterations,
  kProof,
  kErrcode,
  kSignature,
  kPeer,
  kOnline,
  kPrivateAddr,
  kPublicAddr,
  kToken,
  kTarget,
  kMode,
  kRequestId,
  kTicket,
  kClientOnly,
  kForward,
  kTunnelPort,
  kVersion,
  kObservedAddr,
  kPeers,     // packed presence changes
  kSerial,    // which login of a peer a presence answer describes
  kAccess,    // the signed access token
  kRole,      // the account's role
  kLifetime,  // seconds the access token is valid from now
  kExpires,   // its expiry, seconds since 1970
};

constexpr size_t kHeaderSize = 5;
constexpr size_t kMaxPayload = 16 * 1024;

// Stream modes of kOpenRequest / kIncoming.
constexpr uint64_t kModeRelay = 0;
constexpr uint64_t kModeDirect = 1;

struct Message {
  MsgType type = MsgType::kPing;
  std::vector<std::pair<uint8_t, std::string>> fields;

  Message() = default;
  explicit Message(MsgType t) : type(t) {}
  Message& Set(Field f, std::string_view value);
  Message& SetU64(Field f, uint64_t value);
  // The first field with that id, or null.
  const std::string* Get(Field f) const;
  std::string Str(Field f) const;
  // False when the field is missing or not a decimal number.
  bool U64(Field f, uint64_t* out) const;
  uint64_t U64Or(Field f, uint64_t fallback) const;
  // Signed decimal (error codes may be negative).
  int64_t I64Or(Field f, int64_t fallback) const;
};

// Header and payload; fields longer than 65535 bytes are cut (nothing we send is that long).
std::string Encode(const Message& m);

enum class ParseStatus { kOk, kNeedMore, kTooLong, kUnknownType, kMalformed };
const char* ParseStatusText(ParseStatus s);

// Parses one payload of a known length.
ParseStatus ParsePayload(MsgType type, std::string_view payload, Message* out);

class FrameParser {
 public:
  explicit FrameParser(size_t max_payload = kMaxPayload) : max_payload_(max_payload) {}

  // Appends received bytes. Callers drain with Next() after every Feed, so at most one
  // incomplete frame plus one read stays buffered.
  void Feed(const char* data, size_t n);
  // kOk with *out filled, kNeedMore, or an error after which the connection must be dropped.
  ParseStatus Next(Message* out);
  // True when bytes of an incomplete frame are buffered (a close now truncates a frame).
  bool HasPartial() const { return pos_ < buf_.size(); }
  // Bytes after the last parsed frame, handed over when a connection turns into a raw stream.
  std::string TakeRest();

 private:
  void Compact();

  size_t max_payload_;
  std::string buf_;
  size_t pos_ = 0;
};

}  // namespace zelt::engine
