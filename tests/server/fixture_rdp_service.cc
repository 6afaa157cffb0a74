// A stand-in for the Remote Desktop service: it reads the port from the hive where Windows keeps
// it (RDP-Tcp "PortNumber"), listens there on 127.0.0.1 and answers every connection with
// "ZELT-RDP-FIXTURE <port>\n". SIGTERM ends it; so does --lifetime SECONDS (default 300), so a
// test that dies cannot leave it behind for long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry.h"

namespace {

volatile sig_atomic_t stop = 0;

void OnTerm(int) { stop = 1; }

long HivePort() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return -1;
  DWORD value = 0, type = 0, size = sizeof value;
  LONG err =
      RegQueryValueExW(key, L"PortNumber", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return err == ERROR_SUCCESS ? static_cast<long>(value) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  long lifetime = 300;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--lifetime") == 0) lifetime = std::strtol(argv[i + 1], nullptr, 10);
  }
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  const long port = HivePort();
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "no port in the hive\n");
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr, "cannot listen on %ld: %s\n", port, std::strerror(errno));
    return 3;
  }
  std::printf("listening on %ld\n", port);
  std::fflush(stdout);
  const std::string answer = "ZELT-RDP-FIXTURE " + std::to_string(port) + "\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  while (!stop && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(c);
  }
  close(fd);
  return 0;
}
