// zelt-rdp-standin: stands in for a Remote Desktop host where there is none (the recorded
// backend's "TermService", the demo). It listens on 127.0.0.1 at the port the hive gives the
// Remote Desktop host (or --port), reads each client's X.224 connection request and prints
//   connection from USER
// with the user name of its "Cookie: mstshash=" line, then closes the connection. A client
// gets 10 seconds and 4 KiB for its request.
//   zelt-rdp-standin [--port N] [--once]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry.h"

namespace {

constexpr const wchar_t* kRdpTcpKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
constexpr int kRequestDeadlineMs = 10000;
constexpr size_t kMaxRequest = 4096;

int PortFromHive() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRdpTcpKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG err =
      RegQueryValueExW(key, L"PortNumber", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return err == ERROR_SUCCESS && type == REG_DWORD && value > 0 && value < 65536
             ? static_cast<int>(value)
             : 0;
}

// Reads one TPKT (4-byte header with the total length) within the deadline.
bool ReadRequest(int fd, std::string* out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
  size_t want = 4;
  char buf[512];
  while (out->size() < want) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out->size()), 0);
    if (n <= 0) return false;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() == 4) {
      if ((*out)[0] != 3) return false;  // not a TPKT
      want = (static_cast<unsigned char>((*out)[2]) << 8) | static_cast<unsigned char>((*out)[3]);
      if (want < 11 || want > kMaxRequest) return false;
    }
  }
  return true;
}

// The user of "Cookie: mstshash=USER\r\n", printable characters only.
std::string CookieUser(const std::string& request) {
  static const char kCookie[] = "Cookie: mstshash=";
  size_t at = request.find(kCookie);
  if (at == std::string::npos) return {};
  at += sizeof kCookie - 1;
  size_t end = request.find("\r\n", at);
  if (end == std::string::npos) return {};
  std::string user = request.substr(at, end - at);
  for (char& c : user)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return user;
}

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--once") {
      once = true;
    } else if (arg == "--help" || arg == "--version") {
      std::printf(arg == "--version" ? "zelt-rdp-standin " ZELT_VERSION "\n"
                                     : "usage: zelt-rdp-standin [--port N] [--once]\n"
                                       "Listens on 127.0.0.1 at the Remote Desktop port of the "
                                       "registry hive (or N) and prints\n\"connection from USER\" "
                                       "for each client's connection request.\n");
      return 0;
    } else {
      std::fprintf(stderr, "zelt-rdp-standin: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (port == 0) port = PortFromHive();
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "zelt-rdp-standin: no Remote Desktop port in the registry\n");
    return 1;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    std::fprintf(stderr, "zelt-rdp-standin: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  while (!g_stop) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    if (ReadRequest(fd, &request)) {
      std::string user = CookieUser(request);
      std::printf("connection from %s\n", user.empty() ? "(no user name)" : user.c_str());
    } else {
      std::printf("connection without a Remote Desktop request\n");
    }
    std::fflush(stdout);
    close(fd);
    if (once) break;
  }
  close(listener);
  return 0;
}
