// The engine configuration file: entries "(Name){value}" where a value is either plain text or
// further entries, and what the engine takes from it. Pure parsing; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::engine {

struct ConfigEntry {
  std::string name;
  std::string text;                   // plain value (empty for a nested one)
  std::vector<ConfigEntry> children;  // nested entries
  bool nested = false;

  const ConfigEntry* Find(const std::string& child) const;
};

// False with *error set when the text is not a sequence of well-formed entries.
bool ParseConfigText(const std::string& text, std::vector<ConfigEntry>* out, std::string* error);

struct HostPort {
  std::string host;
  uint16_t port = 0;
};
// "host:port" (or "[v6]:port"); a missing port takes default_port when it is non-zero.
bool ParseHostPort(const std::string& text, uint16_t default_port, HostPort* out);

constexpr uint16_t kDefaultServicePort = 18664;

struct EngineConfig {
  std::string user;  // the account user, "_DEV_" + user + "@" + group
  std::string pass;
  std::string comment;
  HostPort service{"127.0.0.1", kDefaultServicePort};  // (Base)(SvrAddr)
  std::string domain;                                  // (Base)(Domain)
  bool direct = true;                                  // (Base)(Direct): try direct routes
  uint16_t tunnel_port = 0;                            // (Base)(TunnelPort): 0 = any
  std::vector<std::string> allow_targets;  // (Base)(AllowTarget): "host" or "host:port" or "*"
  int log_level = 1;                       // (Base)(LogLevel): 0 quiet .. 3 chatty
  bool client_only = false;                // (ClientOnly)
  uint64_t forward_speed = 0;              // (ForwardSpeed)
  HostPort proxy;                          // (Proxy)(Addr); empty host = none
  std::string proxy_user, proxy_pass;      // (Proxy)(User), (Proxy)(Pass)
  std::string home;                        // (Home)
};

// Reads the entries the engine uses. False with *error for a malformed text, a missing
// (AccountPass)/(User) or (Base), or a value of the wrong form.
bool LoadEngineConfig(const std::string& text, EngineConfig* out, std::string* error);

// Splits "_DEV_" + user + "@" + group; false when the ID has another shape.
bool SplitPeerId(const std::string& id, std::string* user, std::string* group);

}  // namespace zelt::engine
