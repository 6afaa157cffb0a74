// BrookNestTunnel: the only caller of the tunnel engine. It writes the engine configuration file
// with the session's account, starts and stops the engine and turns its events into window
// messages. The engine is one per process, so the state that matters (logged-in flag, the two
// windows) is process-wide and shared by every instance; an instance only records its session
// (not owned). initP2P runs on the window thread; the query and connection operations may be
// called from any thread. Destroying any instance stops the engine.
#pragma once

#include <cstdint>
#include <string>

#include "engine/pg_tunnel.h"
#include "platform/win_types.h"
#include "session/vantor.h"

class User;

class BrookNestTunnel : public Vantor {
 public:
  explicit BrookNestTunnel(User* session);
  ~BrookNestTunnel() override;
  BrookNestTunnel(const BrookNestTunnel& other);
  BrookNestTunnel& operator=(const BrookNestTunnel& other);

  // Writes the account into the configuration file and starts the engine. Always false: the
  // outcome arrives as WM_TUNNEL_ERRCODE at the session's result window.
  bool initP2P(const std::wstring& group, const std::wstring& username, const std::wstring& pwd,
               std::int32_t sequence, std::int32_t port, bool fresh_start);
  // The same with a process-wide sequence counter that starts at the first call's `port`.
  bool initP2P(const std::wstring& group, const std::wstring& username, const std::wstring& pwd,
               std::int32_t port, bool fresh_start);
  void destroyP2P();
  // The window that hears of a log-out caused by another node with the same ID.
  void SetMainHWND(HWND hwnd);

  int ConnectAdd(const std::string& peer_id, unsigned int type, unsigned int encrypt,
                 const std::string& peer_addr, const std::string& listen_addr);
  int ConnectDel(const std::string& peer_id, unsigned int type, unsigned int encrypt,
                 const std::string& peer_addr, const std::string& listen_addr);
  tagPG_TUNNEL_PEER_INFO_S PeerInfoGet(const std::string& peer_id);
  // "code|text": the connection-type text when the engine answered, else the error text.
  std::wstring GetTunnelStatus(const std::string& peer_id);
  int StatusGet();
  std::string VersionGet();
  std::string DomainGet();
  std::string CommentGet();
  std::string selfGet();
  int LoginNow(int control);

  User* session() const { return session_; }
  std::int32_t sequence() const { return sequence_; }
  std::int32_t port() const { return port_; }

 private:
  User* session_ = nullptr;  // not owned
  std::int32_t sequence_ = 0;
  std::int32_t port_ = 0;
};

#if !ZELT_SERVER_LIB
// The text of an engine error code; empty for the wrapper's own configuration codes and for
// unknown codes.
std::wstring GetTunnelErrMsg(int code);
#endif

namespace zelt::tunnel_lib {

// Texts of the two tables (shared by both libraries).
std::wstring ConnTypeText(unsigned int type);
// `with_config_codes` adds the wrapper's configuration codes -100 to -104.
std::wstring ErrorText(int code, bool with_config_codes);

// The process-wide state, for the wrapper's callers and tests.
bool IsLoggedIn();
HWND NotificationWindow();
HWND MainWindow();
// The engine's event function and log function (engine threads).
void OnEngineEvent(int event, const char* text);
void OnEngineLog(int level, const char* text);

}  // namespace zelt::tunnel_lib
