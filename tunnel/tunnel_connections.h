// The pieces of the session's tunnel connections (tunnel_connections.cc): the probe timing, the
// local port range of application tunnels, the route probe and the result texts. The timing
// constants live here only. Any thread.
#pragma once

#include <cstdint>
#include <string>

class BrookNestTunnel;

namespace zelt::tunnel_lib {

// A probe asks the engine up to kProbePolls times, kProbeWaitMs apart; AddTunnel first waits
// kAddTunnelStartWaitMs. Tests may shorten both waits with the environment variable
// ZELT_TEST_PROBE_MS (1 to 2000, read only when set); the programs never set it.
inline constexpr int kProbePolls = 16;
inline constexpr int kProbeWaitMs = 2000;
inline constexpr int kAddTunnelStartWaitMs = 2000;
inline constexpr const char* kProbeWaitTestVariable = "ZELT_TEST_PROBE_MS";
int ProbeWaitMs();
int AddTunnelStartWaitMs();

// Local ports of application tunnels.
inline constexpr int kLocalPortBase = 19000;
inline constexpr int kLocalPortSpan = 1000;

// The engine's "no route possible" type.
inline constexpr unsigned int kNoRoute = 0xFFFF;

// The wrapper the background operations share; never destroyed, since that stops the engine.
BrookNestTunnel& WorkerTunnel();

// Polls the peer until its type is not 0 or the polls run out; the final type (0 = given up).
unsigned int ProbeRoute(BrookNestTunnel& tunnel, const std::string& peer_id);
inline bool IsRoute(unsigned int type) { return type != 0 && type != kNoRoute; }

// AddTunnel's result from the probe: 0 route, 1 no answer, 2 no route possible.
int AddTunnelResult(unsigned int type);

// Adds the mapping from a local port in 19000-19999 that the engine could listen on. 0 with
// *local_port set, or the engine's code.
int ConnectLocalPort(BrookNestTunnel& tunnel, const std::string& peer_id,
                     const std::string& peer_addr, int* local_port);

// The lParam texts of the results.
std::wstring AddTunnelText(const std::wstring& app_name, std::int64_t app_id);
std::wstring ConnTypeResultText(std::int64_t id, unsigned int type, int n);
std::wstring ConnType2ResultText(int scene, unsigned int type, const std::wstring& text_a,
                                 const std::wstring& peer_id);
std::wstring ConnType3ResultText(std::int64_t id, unsigned int type, int position, int client_port,
                                 int server_port);

}  // namespace zelt::tunnel_lib
