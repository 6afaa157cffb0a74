// zelt-rdphost: our Remote Desktop host. It shows the programs of the RemoteApp allow-list as
// RemoteApp windows to unmodified RDP clients, each user in an X server of their own.
//   zelt-rdphost [--listen ADDR:PORT] --data DIR [options, see kUsage]
// Runs as root: it checks passwords with PAM and starts each user's X server and programs as
// that user.
#include <freerdp/channels/channels.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/server/server-common.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winpr/wlog.h>
#include <winpr/wtsapi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "services/rdphost/app_launch.h"
#include "services/rdphost/listener.h"
#include "services/rdphost/tls_identity.h"

namespace {

// Set by the SIGTERM and SIGINT handler and read by Listener::Run once per poll round of at most
// 250 ms.
std::atomic<bool> stop_requested{false};

void LogLine(const std::string& raw) {
  std::string text = raw;
  // Control characters become '?' so text taken from a client, such as a program name, cannot
  // break a log line or add one.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  // The stamp is UTC: date, a T, the time and a Z.
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

constexpr const char* kUsage =
    "usage: zelt-rdphost [--listen ADDR:PORT] --data DIR [--verbose]\n"
    "         [--runtime DIR] [--codec planar|raw] [--drive-map 'C:=/srv/c;D:=/mnt/d']\n"
    "         [--login-timeout-ms 15000] [--login-failure-delay-ms 2000] [--grace-ms 0]\n"
    "         [--max-connections 64] [--max-pending-per-address 8]\n"
    "         [--max-channel-bytes 262144] [--pam-service zelt-rdphost]\n"
    "       zelt-rdphost --help | --version\n"
    "The default port is the Remote Desktop port kept in the registry (PortNumber of RDP-Tcp),\n"
    "else 3389. Programs come from the RemoteApp allow-list of the registry hive.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Takes plain decimal digits only, with no sign, blank or prefix. Nine digits at most keep n below
// one billion, so the running sum cannot overflow a long; "0" parses, and `max` caps the value.
bool Number(const std::string& text, long max, long* out) {
  if (text.empty() || text.size() > 9) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > max) return false;
  *out = n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelt::rdphost;
  std::vector<std::string> a(argv, argv + argc);
  // --help and --version act only as the sole argument; next to other arguments they fall to
  // "unknown argument" and usage, exit code 2.
  if (a.size() == 2 && (a[1] == "--help" || a[1] == "-h")) return std::fputs(kUsage, stdout), 0;
  if (a.size() == 2 && a[1] == "--version") {
    return std::printf("zelt-rdphost %s\n", ZELT_VERSION), 0;
  }
  HostOptions options;
  ListenerLimits limits;
  std::string listen, data;
  for (size_t i = 1; i < a.size(); ++i) {
    // Takes the next argument and advances i so the loop skips it; fails when the option is last.
    auto value = [&](std::string* v) {
      if (i + 1 >= a.size()) return false;
      *v = a[++i];
      return true;
    };
    auto millis = [&](std::chrono::milliseconds* v, long max) {
      std::string t;
      long n = 0;
      if (!value(&t) || !Number(t, max, &n)) return false;
      *v = std::chrono::milliseconds(n);
      return true;
    };
    // Like millis, but 0 is refused, so every cap and size is at least 1.
    auto count = [&](size_t* v, long max) {
      std::string t;
      long n = 0;
      if (!value(&t) || !Number(t, max, &n) || n == 0) return false;
      *v = static_cast<size_t>(n);
      return true;
    };
    std::string text;
    bool ok = true;
    if (a[i] == "--listen") {
      ok = value(&listen);
    } else if (a[i] == "--data") {
      ok = value(&data);
    } else if (a[i] == "--runtime") {
      // The runtime root must be a non-empty absolute path.
      ok = value(&options.runtime_root) && !options.runtime_root.empty() &&
           options.runtime_root[0] == '/';
    } else if (a[i] == "--codec") {
      ok = value(&text) && (text == "planar" || text == "raw");
      options.codec = text == "raw" ? PixelCodec::kRaw : PixelCodec::kPlanar;
    } else if (a[i] == "--drive-map") {
      ok = value(&text);
      // Only a missing value is an error here; the map text is converted to wide characters and
      // parsed with no failure reported.
      options.drives = zelt::platform::ParseDriveMap(zelt::platform::Utf8ToWide(text));
    } else if (a[i] == "--login-timeout-ms") {
      // The login deadline runs from 1 to 600000 ms; the failure delay may be 0 to 60000 ms and
      // the grace 0 to 86400000 ms, one day.
      ok = millis(&options.login_timeout, 600000) && options.login_timeout.count() > 0;
    } else if (a[i] == "--login-failure-delay-ms") {
      ok = millis(&options.login_failure_delay, 60000);
    } else if (a[i] == "--grace-ms") {
      ok = millis(&options.grace, 86400000);
    } else if (a[i] == "--max-connections") {
      ok = count(&limits.max_connections, 100000);
    } else if (a[i] == "--max-pending-per-address") {
      ok = count(&limits.max_pending_per_address, 100000);
    } else if (a[i] == "--max-channel-bytes") {
      // One reassembled channel message may be set from 4096 bytes up to 64 MiB.
      ok = count(&options.max_channel_bytes, 64 * 1024 * 1024) && options.max_channel_bytes >= 4096;
    } else if (a[i] == "--pam-service") {
      // Linux-PAM looks a service name up as a file in its configuration directory, so an empty
      // name or one with '/' is refused.
      ok = value(&options.pam_service) && !options.pam_service.empty() &&
           options.pam_service.find('/') == std::string::npos;
    } else if (a[i] == "--verbose") {
      options.verbose = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a[i].c_str());
      ok = false;
    }
    if (!ok) return Usage();
  }
  // --data is the only required option.
  if (data.empty()) return Usage();
  // Without --listen the host takes every IPv4 address on the port RegistryRdpPort returns.
  if (listen.empty()) listen = "0.0.0.0:" + std::to_string(RegistryRdpPort());
  // The result is not checked; an existing directory keeps its mode.
  mkdir(data.c_str(), 0700);
  std::string why;
  // EnsureTlsIdentity fills in the certificate and key paths the TLS-only peers use; the host
  // exits with code 1 when it fails.
  if (!EnsureTlsIdentity(data, &options.certificate_file, &options.key_file, &why)) {
    LogLine(why);
    return 1;
  }
  if (geteuid() != 0) LogLine("not running as root: only the account running the host can log in");

  // With SIGPIPE ignored, a write to a socket the client has closed returns an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // These process-wide setups run before the listener starts any connection thread.
  PrepareXlib();
  // FreeRDP's own logging reports errors only unless --verbose is given.
  WLog_SetLogLevel(WLog_GetRoot(), options.verbose ? WLOG_INFO : WLOG_ERROR);
  // Registers FreeRDP's server implementation of the WTS API with WinPR, so the virtual channel
  // calls made through WinPR reach it.
  WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());

  HostContext host(options);
  // log must be set before Listen and Run, since Admit and Reap call it.
  host.log = LogLine;
  Listener listener(&host, limits);
  std::string bound;
  if (!listener.Listen(listen, &bound, &why)) {
    LogLine(why);
    return 1;
  }
  // sa_flags stays 0, so there is no SA_RESTART: a signal interrupts poll with EINTR, Run sees n
  // <= 0 and checks the stop flag at once. Before these handlers are installed, a signal still has
  // its default action.
  struct sigaction sa {};
  sa.sa_handler = [](int) { stop_requested = true; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // The bound address is printed and flushed on stdout, so a process reading it learns the port
  // picked for port 0.
  std::printf("listening on %s\n", bound.c_str());
  std::fflush(stdout);
  LogLine("listening on " + bound);
  // Returns only after every connection thread has been joined.
  listener.Run(stop_requested);
  LogLine("shutting down");
  return 0;
}
