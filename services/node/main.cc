// zelt-node: a headless tunnel node over the engine library.
//   zelt-node --config FILE [--forward PEER_ID PEER_ADDR LOCAL_ADDR]... [--watch PEER_ID]...
// Prints the engine's events ("event N TEXT", the access token hidden unless --show-token) and
// every change of a watched peer's connection type ("peer ID type N"); runs until SIGTERM or
// SIGINT.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/pg_tunnel.h"

namespace {

std::atomic<bool> g_stop{false};
bool g_show_token = false;  // set before the engine starts

void OnSignal(int) { g_stop = true; }

void OnEvent(int event, const char* raw) {
  std::string text = raw ? raw : "";
  // The access token is a credential: an output that ends up in a journal shows its size only.
  const std::string head = "{\"token\":\"";
  size_t end = text.find('"', head.size());
  if (event == PG_TUNNEL_EVENT_ACCESS_TOKEN && !g_show_token && text.rfind(head, 0) == 0 &&
      end != std::string::npos) {
    text.replace(head.size(), end - head.size(),
                 "(hidden, " + std::to_string(end - head.size()) + " bytes)");
  }
  std::printf("event %d %s\n", event, text.c_str());
  std::fflush(stdout);
}

void OnLog(int level, const char* text) {
  std::fprintf(stderr, "log %d %s\n", level, text ? text : "");
  std::fflush(stderr);
}

struct Forward {
  std::string peer, peer_addr, local_addr;
};

constexpr const char* kUsage =
    "usage: zelt-node --config FILE [--forward PEER_ID PEER_ADDR LOCAL_ADDR]... "
    "[--watch PEER_ID]...\n"
    "                 [--port-policy FILE] [--show-token]\n"
    "       zelt-node --help | --version\n"
    "Runs the tunnel engine with FILE, prints its events and the route to each forwarded or\n"
    "watched peer; --forward makes LOCAL_ADDR carry to PEER_ADDR at the peer (port 0 of\n"
    "LOCAL_ADDR picks a free one). --port-policy sets who may reach which port of this node\n"
    "(\"PORT WHO\" lines, see pg_tunnel.h). The access token is printed only with\n"
    "--show-token.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config;
  std::vector<Forward> forwards;
  std::vector<std::string> watch;
  std::string policy_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("zelt-node %s\n", ZELT_VERSION);
      return 0;
    } else if (a == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (a == "--forward" && i + 3 < argc) {
      forwards.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else if (a == "--watch" && i + 1 < argc) {
      watch.push_back(argv[++i]);
    } else if (a == "--port-policy" && i + 1 < argc) {
      policy_file = argv[++i];
    } else if (a == "--show-token") {
      g_show_token = true;
    } else {
      return Usage();
    }
  }
  if (config.empty()) return Usage();
  char resolved[PATH_MAX];
  if (!realpath(config.c_str(), resolved)) {
    std::fprintf(stderr, "cannot read %s\n", config.c_str());
    return 1;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  if (!policy_file.empty()) {
    std::ifstream in(policy_file);
    std::stringstream policy;
    policy << in.rdbuf();
    if (!in || pgTunnelPortPolicySet(policy.str().c_str()) != 0) {
      std::fprintf(stderr, "bad port policy in %s\n", policy_file.c_str());
      return 1;
    }
  }
  pgTunnelSetEventFunc(OnEvent);
  char sysinfo[PG_TUNNEL_SYSINFO_SIZE] = {};
  int r = pgTunnelSysInfo(resolved, sysinfo, sizeof sysinfo);
  if (r == 0) r = pgTunnelStart(resolved, sysinfo, 0, OnLog);
  if (r != 0) {
    std::printf("start failed %d\n", r);
    return 1;
  }
  char self[PG_TUNNEL_SELF_SIZE] = {};
  pgTunnelSelfGet(self);
  std::printf("started %s\n", self);
  for (const auto& f : forwards) {
    char bound[PG_TUNNEL_ADDR_SIZE] = {};
    r = pgTunnelConnectAdd("", f.peer.c_str(), 0, 0, f.peer_addr.c_str(), f.local_addr.c_str(),
                           bound);
    std::printf("forward %s -> %s %s: %d %s\n", f.local_addr.c_str(), f.peer.c_str(),
                f.peer_addr.c_str(), r, bound);
    watch.push_back(f.peer);
  }
  std::fflush(stdout);

  std::map<std::string, unsigned> last;
  while (!g_stop) {
    for (const auto& peer : watch) {
      PG_TUNNEL_PEER_INFO_S info = {};
      if (pgTunnelPeerInfo(peer.c_str(), &info) != 0) continue;
      auto it = last.find(peer);
      if (it == last.end() || it->second != info.uType) {
        last[peer] = info.uType;
        std::printf("peer %s type %u\n", peer.c_str(), info.uType);
        std::fflush(stdout);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  pgTunnelStop();
  std::printf("stopped\n");
  return 0;
}
