// The session's tunnel connections: AddTunnel and the three route probes (client library).
#include "tunnel/tunnel_connections.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "common/library_constants.h"
#include "common/peer_name.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "session/user.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::tunnel_lib {
namespace {

// Ports tried before giving up when the engine finds them taken.
constexpr int kMaxPortAttempts = 64;

int WaitFromEnvironment(int normal) {
  const char* text = std::getenv(kProbeWaitTestVariable);
  if (text == nullptr || *text == '\0') return normal;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > normal) return normal;
  return static_cast<int>(value);
}

}  // namespace

int ProbeWaitMs() { return WaitFromEnvironment(kProbeWaitMs); }
int AddTunnelStartWaitMs() { return WaitFromEnvironment(kAddTunnelStartWaitMs); }

BrookNestTunnel& WorkerTunnel() {
  // Bound to no session: the operations the workers use do not touch it.
  static BrookNestTunnel* const shared = new BrookNestTunnel(nullptr);
  return *shared;
}

unsigned int ProbeRoute(BrookNestTunnel& tunnel, const std::string& peer_id) {
  unsigned int type = 0;
  for (int i = 0; i < kProbePolls; ++i) {
    type = tunnel.PeerInfoGet(peer_id).uType;
    if (type != 0) break;
    // The session that asked is going away: nobody waits for the route any more.
    if (!zelt::common::SleepUnlessStopped(std::chrono::milliseconds(ProbeWaitMs()))) break;
  }
  return type;
}

int AddTunnelResult(unsigned int type) {
  if (type == kNoRoute) return 2;
  return type == 0 ? 1 : 0;
}

int ConnectLocalPort(BrookNestTunnel& tunnel, const std::string& peer_id,
                     const std::string& peer_addr, int* local_port) {
  // A random start, then the next ports: two launches in the same second do not collide,
  // because a port the engine cannot listen on is skipped.
  std::random_device random;
  int start = static_cast<int>(random() % kLocalPortSpan);
  int code = PG_TUNNEL_ERR_EXIST;
  for (int i = 0; i < kMaxPortAttempts; ++i) {
    int port = kLocalPortBase + (start + i) % kLocalPortSpan;
    code = tunnel.ConnectAdd(peer_id, 0, 0, peer_addr, "127.0.0.1:" + std::to_string(port));
    if (code == 0) {
      *local_port = port;
      return 0;
    }
    if (code != PG_TUNNEL_ERR_EXIST && code != PG_TUNNEL_ERR_OPENED) return code;
  }
  return code;
}

std::wstring AddTunnelText(const std::wstring& app_name, std::int64_t app_id) {
  return app_name + L"|" + std::to_wstring(app_id);
}

std::wstring ConnTypeResultText(std::int64_t id, unsigned int type, int n) {
  return std::to_wstring(id) + L"|" + std::to_wstring(type) + L"|" + std::to_wstring(n);
}

std::wstring ConnType2ResultText(int scene, unsigned int type, const std::wstring& text_a,
                                 const std::wstring& peer_id) {
  return std::to_wstring(scene) + L"|" + std::to_wstring(type) + L"|" + text_a + L"|" + peer_id;
}

std::wstring ConnType3ResultText(std::int64_t id, unsigned int type, int position, int client_port,
                                 int server_port) {
  return std::to_wstring(id) + L"|" + std::to_wstring(type) + L"|" + std::to_wstring(position) +
         L"|" + std::to_wstring(client_port) + L"|" + std::to_wstring(server_port);
}

}  // namespace zelt::tunnel_lib

namespace {

using namespace zelt::tunnel_lib;

struct AddTunnelArgs {
  HWND hwnd;
  std::int64_t app_id;
  std::wstring app_name;
  std::wstring server_id;
  std::wstring server_port;
  User* self;
};

struct ConnTypeArgs {
  HWND hwnd;
  std::int64_t id;
  std::wstring peer_id;
  std::wstring text1;
  std::wstring text2;
  int n;
  User* self;
};

struct ConnType2Args {
  HWND hwnd;
  std::wstring peer_id;
  std::wstring text_a;
  std::wstring text_b;
  int scene;
  User* self;
};

struct ConnType3Args {
  HWND hwnd;
  std::int64_t id;
  std::wstring peer_id;
  std::wstring text1;
  std::wstring text2;
  int client_port;
  int server_port;
  int position;
  User* self;
};

LRESULT SendText(HWND hwnd, UINT message, WPARAM wparam, const std::wstring& text) {
  return SendMessageW(hwnd, message, wparam, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

void User::AddTunnel(HWND hwnd, std::int64_t app_id, const std::wstring& app_name,
                     const std::wstring& server_id, const std::wstring& server_port) {
  AddTunnelArgs args{hwnd, app_id, app_name, server_id, server_port, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::AddTunnelProc, &args);
}

void User::AddTunnelProc(void* arg) {
  auto args = zelt::common::TakeArgs<AddTunnelArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  zelt::common::SleepUnlessStopped(std::chrono::milliseconds(AddTunnelStartWaitMs()));
  BrookNestTunnel& tunnel = WorkerTunnel();
  const std::string peer_id = ws2s(zelt::common::PeerName(args.server_id, args.self->GetGroup()));
  const std::string peer_addr = "127.0.0.1:" + ws2s(args.server_port);
  int local_port = 0;
  int result = ConnectLocalPort(tunnel, peer_id, peer_addr, &local_port);
  if (result == 0) {
    args.self->setNowClientPort(local_port);
    result = AddTunnelResult(ProbeRoute(tunnel, peer_id));
  }
  SendText(args.hwnd, WM_ADD_TUNNEL_RESULT, static_cast<WPARAM>(result),
           AddTunnelText(args.app_name, args.app_id));
}

void User::GetTunnelConnType(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                             const std::wstring& text1, const std::wstring& text2, int n) {
  ConnTypeArgs args{hwnd, id, peer_id, text1, text2, n, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::GetTunnelConnTypeProc,
                           &args);
}

void User::GetTunnelConnTypeProc(void* arg) {
  auto args = zelt::common::TakeArgs<ConnTypeArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  args.self->api_getTunnelConnType(args.hwnd, args.id, args.peer_id, args.text1, args.text2,
                                   args.n);
}

bool User::api_getTunnelConnType(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                                 const std::wstring&, const std::wstring&, int n) {
  unsigned int type = ProbeRoute(WorkerTunnel(), ws2s(peer_id));
  bool found = IsRoute(type);
  SendText(hwnd, WM_CONNTYPE_RESULT, found ? 1 : 0, ConnTypeResultText(id, type, n));
  return found;
}

void User::GetTunnelConnType2(HWND hwnd, const std::wstring& peer_id, const std::wstring& text_a,
                              const std::wstring& text_b, int scene) {
  ConnType2Args args{hwnd, peer_id, text_a, text_b, scene, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::GetTunnelConnTypeProc2,
                           &args);
}

void User::GetTunnelConnTypeProc2(void* arg) {
  auto args = zelt::common::TakeArgs<ConnType2Args>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  args.self->api_getTunnelConnType2(args.hwnd, args.peer_id, args.text_a, args.text_b, args.scene);
}

bool User::api_getTunnelConnType2(HWND hwnd, const std::wstring& peer_id,
                                  const std::wstring& text_a, const std::wstring&, int scene) {
  unsigned int type = ProbeRoute(WorkerTunnel(), ws2s(peer_id));
  bool found = IsRoute(type);
  SendText(hwnd, WM_CONNTYPE2_RESULT, found ? 1 : 0,
           ConnType2ResultText(scene, type, text_a, peer_id));
  return found;
}

void User::GetTunnelConnType3(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                              const std::wstring& text1, const std::wstring& text2, int client_port,
                              int server_port, int position) {
  ConnType3Args args{hwnd, id, peer_id, text1, text2, client_port, server_port, position, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::GetTunnelConnTypeProc3,
                           &args);
}

void User::GetTunnelConnTypeProc3(void* arg) {
  auto args = zelt::common::TakeArgs<ConnType3Args>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  args.self->api_getTunnelConnType3(args.hwnd, args.id, args.peer_id, args.text1, args.text2,
                                    args.client_port, args.server_port, args.position);
}

bool User::api_getTunnelConnType3(HWND hwnd, std::int64_t id, const std::wstring& peer_id,
                                  const std::wstring&, const std::wstring&, int client_port,
                                  int server_port, int position) {
  unsigned int type = ProbeRoute(WorkerTunnel(), ws2s(peer_id));
  bool found = IsRoute(type);
  SendText(hwnd, WM_CONNTYPE3_RESULT, found ? 1 : 0,
           ConnType3ResultText(id, type, position, client_port, server_port));
  return found;
}
