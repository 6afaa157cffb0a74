// The exported C functions: one engine per process, kept here.
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "engine/config_file.h"
#include "engine/node.h"
#include "engine/pg_tunnel.h"
#include "engine/protocol/port_policy.h"
#include "platform/paths.h"

namespace zelt::engine {

namespace {

// Never destroyed: a wrapper may stop the engine from its own static destructor.
std::mutex& g_mutex = *new std::mutex;
std::shared_ptr<Node>& g_node = *new std::shared_ptr<Node>;  // guarded by g_mutex
std::atomic<PG_TUNNEL_EVENT_FUNC> g_event_func{nullptr};
// Process-wide like the event function, so it holds across engine restarts.
std::shared_ptr<const PortPolicy>& g_port_policy =
    *new std::shared_ptr<const PortPolicy>;  // guarded by g_mutex
std::once_flag g_exit_hook;
constexpr const char* kVersionText = "zelt-engine 1.0";

std::shared_ptr<Node> CurrentNode() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_node;
}

// A bare name is looked up in the program folder, like the original looked beside its module.
std::string ConfigPath(const char* name) {
  std::string n = name ? name : "";
  if (!n.empty() && n[0] == '/') return n;
  return zelt::platform::WritableProgramFile(n);
}

int LoadConfig(const char* name, EngineConfig* out) {
  if (!name || !*name) return PG_TUNNEL_ERR_PARAM;
  return ReadEngineConfigFile(ConfigPath(name), out);
}

void CopyOut(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

PG_TUNNEL_EVENT_FUNC CurrentEventFunc() { return g_event_func.load(); }

std::shared_ptr<const PortPolicy> CurrentPortPolicy() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_port_policy;
}

}  // namespace zelt::engine

using namespace zelt::engine;

extern "C" {

int pgTunnelSysInfo(const char* lpszCfgFile, char* lpszSysInfo, unsigned int uSize) {
  if (!lpszSysInfo || uSize == 0) return PG_TUNNEL_ERR_PARAM;
  lpszSysInfo[0] = '\0';
  EngineConfig config;
  int r = LoadConfig(lpszCfgFile, &config);
  if (r) return r;
  std::ostringstream text;
  text << "(Version){" << kVersionText << "}(Svr){" << config.service.host << ":"
       << config.service.port << "}";
  CopyOut(lpszSysInfo, uSize, text.str());
  return 0;
}

int pgTunnelStart(const char* lpszCfgFile, const char* /*lpszSysInfo*/, unsigned int /*uParam*/,
                  PG_TUNNEL_LOG_FUNC pfnLog) {
  EngineConfig config;
  int r = LoadConfig(lpszCfgFile, &config);
  if (r) return r;
  std::string user, group;
  if (!SplitPeerId(config.user, &user, &group)) return PG_TUNNEL_ERR_CONFIG;
  std::shared_ptr<Node> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old = std::move(g_node);
  }
  if (old) old->Stop();  // a second start restarts with the new configuration
  old.reset();
  // Stop the engine's threads at exit before the program's own statics go away, since the
  // callbacks point into the program.
  std::call_once(g_exit_hook, [] { std::atexit([] { pgTunnelStop(); }); });
  auto node = std::make_shared<Node>(std::move(config), pfnLog);
  try {
    node->Start();
  } catch (const std::exception&) {
    return PG_TUNNEL_ERR_SYSTEM;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_node = std::move(node);
  return 0;
}

int pgTunnelStop(void) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    node = std::move(g_node);
  }
  if (node) node->Stop();
  return 0;
}

int pgTunnelVersionGet(char* lpszVersion) {
  if (!lpszVersion) return PG_TUNNEL_ERR_PARAM;
  CopyOut(lpszVersion, PG_TUNNEL_VERSION_SIZE, kVersionText);
  return 0;
}

int pgTunnelDomainGet(char* lpszDomain) {
  if (!lpszDomain) return PG_TUNNEL_ERR_PARAM;
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  const EngineConfig& c = node->config();
  CopyOut(lpszDomain, PG_TUNNEL_DOMAIN_SIZE, c.domain.empty() ? c.service.host : c.domain);
  return 0;
}

int pgTunnelCommentGet(char* lpszComment) {
  if (!lpszComment) return PG_TUNNEL_ERR_PARAM;
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  CopyOut(lpszComment, PG_TUNNEL_COMMENT_SIZE, node->config().comment);
  return 0;
}

int pgTunnelPeerInfo(const char* lpszPeerID, PG_TUNNEL_PEER_INFO_S* pInfo) {
  if (!lpszPeerID || !pInfo) return PG_TUNNEL_ERR_PARAM;
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  return node->PeerInfo(lpszPeerID, pInfo);
}

int pgTunnelConnectAdd(const char* /*lpszSession*/, const char* lpszPeerID, unsigned int uType,
                       unsigned int uEncrypt, const char* lpszPeerAddr, const char* lpszListenAddr,
                       char* lpszClientAddr) {
  if (!lpszPeerID || !lpszPeerAddr || !lpszListenAddr) return PG_TUNNEL_ERR_PARAM;
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  std::string bound;
  int r = node->ConnectAdd(lpszPeerID, uType, uEncrypt, lpszPeerAddr, lpszListenAddr, &bound);
  if (r == 0 && lpszClientAddr) CopyOut(lpszClientAddr, PG_TUNNEL_ADDR_SIZE, bound);
  return r;
}

int pgTunnelConnectDelete(const char* /*lpszSession*/, const char* lpszPeerID, unsigned int uType,
                          unsigned int uEncrypt, const char* lpszPeerAddr,
                          const char* lpszListenAddr) {
  if (!lpszPeerID || !lpszPeerAddr || !lpszListenAddr) return PG_TUNNEL_ERR_PARAM;
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  return node->ConnectDelete(lpszPeerID, uType, uEncrypt, lpszPeerAddr, lpszListenAddr);
}

int pgTunnelSelfGet(char* lpszSelf) {
  if (!lpszSelf) return PG_TUNNEL_ERR_PARAM;
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  CopyOut(lpszSelf, PG_TUNNEL_SELF_SIZE, node->self_id());
  return 0;
}

int pgTunnelStatusGet(unsigned int /*uParam*/, unsigned int* puStatus) {
  if (!puStatus) return PG_TUNNEL_ERR_PARAM;
  auto node = CurrentNode();
  *puStatus = node ? node->Status() : PG_TUNNEL_STATUS_STOPPED;
  return 0;
}

int pgTunnelSetEventFunc(PG_TUNNEL_EVENT_FUNC pfnEvent) {
  g_event_func.store(pfnEvent);
  return 0;
}

int pgTunnelPortPolicySet(const char* lpszPolicy) {
  std::shared_ptr<const PortPolicy> policy;
  if (lpszPolicy) {
    std::string error;
    auto parsed = PortPolicy::Parse(lpszPolicy, &error);
    if (!parsed) {
      if (auto node = CurrentNode()) node->Log(1, "port policy refused: " + error);
      return PG_TUNNEL_ERR_PARAM;
    }
    policy = std::make_shared<const PortPolicy>(std::move(*parsed));
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_port_policy = std::move(policy);
  return 0;
}

int pgTunnelTokenGet(char* lpszBuf, unsigned int uSize) {
  if (!lpszBuf || uSize == 0) return PG_TUNNEL_ERR_PARAM;
  lpszBuf[0] = '\0';
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  return node->TokenGet(lpszBuf, uSize);
}

int pgTunnelControl(int iCtrl, const char* /*lpszParam*/) {
  auto node = CurrentNode();
  if (!node) return PG_TUNNEL_ERR_STATUS;
  return node->Control(iCtrl);
}

}  // extern "C"
