// zelt-cloudd: the cloud configuration service that the client and server libraries call.
//
//   zelt-cloudd --token-key token.pub [--listen 127.0.0.1:8899] [--data /var/lib/zelt-cloudd]
//               [--token-file FILE] [--tls | --tls-cert FILE --tls-key FILE]
//               [--threads 32] [--max-body 8388608] [--public-url http://host:8899]
//               [--db postgresql://user@host:5432/db] [limits: see --help]
//
// Endpoints (all answers JSON {"code", "msg", "data"} with "code" 0 on success, except the two
// file downloads):
//   GET  /zelt/rds/app/config/getAppList?groupName=G
//   GET  /zelt/rds/app/config/getUserBindAppList?groupName=G&userName=U
//   GET  /zelt/rds/app/config/getAppBindUserList?groupName=G&appName=A
//   GET  /zelt/rds/app/config/download?groupName=G&appName=A        (.rdp bytes, Range aware)
//   GET  /zelt/rds/app/config/icon?groupName=G&appId=I              (icon bytes)
//   POST /zelt/rds/app/config/upload?groupName=G&appName=A          (multipart part "file")
//   POST /zelt/rds/app/config/uploadIcon?groupName=G&appId=I        (multipart part "icon")
//   POST /zelt/rds/app/config/bindUser?groupName=G&appName=A&userNames=U...
//   POST /zelt/rds/app/config/unBindAllUser?groupName=G&appName=A
//   POST /zelt/rds/app/config/delUserByAdmin?groupName=G&userNames=U...
//   POST /zelt/rds/app/config/del?groupName=G&appNames=A...
//   POST /zelt/rds/app/config/updateCustomName?groupName=G&appId=I&customAppName=N
//   POST /zelt/rds/api/app/saveOrUpdate/list?groupName=G             (JSON array of tunnels)
//   GET  /zelt/rds/api/app/list/G                                    (tunnel list of group G)
//
// Choices of this service:
// - Ids are database row ids, unique across groups. An application is (group, name); uploading
//   it again replaces its file and keeps its id, display name, icon and bindings.
// - bindUser makes the listed users the application's whole bound set (the server's dialog
//   sends every checked user); "authStatus" is 1 for a bound user.
// - "appIcon" is <base>/zelt/rds/app/config/icon?groupName=G&appId=I, where <base> is
//   --public-url or else "http://" + the request's Host header; empty without an icon.
// - Tunnel lists belong to a group: an uploaded object whose "id" this group holds updates
//   it, any other object is stored under a new id; nothing is deleted by an upload. The
//   answer lists the uploaded objects, in order, with their ids.
// - Uploaded files live in DIR/files under random names (in the database with --db). An
//   upload streams into DIR/tmp while it arrives. "fileName" is kept as text only: a plain
//   filename="..." of the part, else appName + ".rdp" (the filename*=UTF-8'' form is not
//   decoded; the server uploads exactly that name).
// - getAppBindUserList of an unknown application answers an empty list; del and
//   delUserByAdmin skip names they do not hold; bindUser, unBindAllUser, uploadIcon,
//   updateCustomName and download answer 404 for an unknown application.
// - A POST without Content-Length has an empty body (the rename sends no headers at all).
// - Every request needs an access token of the tunnel service ("Authorization: Bearer",
//   checked with --token-key) that the route's rule admits (see the route table in
//   service.cc), or the operator's "token" header (bare or in double quotes) equal to the
//   content of --token-file. Both are checked before the body is read; 401 for missing or
//   bad credentials, 403 for a caller the rule does not admit, and no more detail than that.
//   A user's tunnel lists are its own; the server role sees the group's.
//   With --insecure-no-auth (loopback only) nothing is checked but the operator's token on
//   writes, and the log says so every minute. Errors answer
//   with an HTTP status >= 400 and the same number as "code", and change nothing.
// - Every request is bounded (header bytes and lines, body size also when chunked, deadlines
//   for headers, body, answer and idle time, connections per address and overall); a
//   client that breaks a bound gets 400, 408, 413 or 431 (429 or 503 for connections) and
//   is closed.
// - Query values and the group in the tunnel-list path must be UTF-8 without NUL, control
//   bytes or ".." steps; "+" in a query is a plus, not a space.
// One request log line per request on standard output; SIGTERM or SIGINT stops cleanly.
// Start-up removes what a killed process left (uploads in progress, files no row names)
// and logs each removal.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/cloudd/data_folder.h"
#include "services/cloudd/http_server.h"
#include "services/cloudd/options.h"
#include "services/cloudd/request_log.h"
#include "services/cloudd/service.h"
#include "services/cloudd/store.h"
#include "services/cloudd/tls.h"

namespace {

using namespace zelt::cloudd;

constexpr auto kInsecureReminder = std::chrono::minutes(1);
constexpr char kInsecureWarning[] =
    "zelt-cloudd: WARNING: --insecure-no-auth: no access tokens are checked; anyone who reaches "
    "this loopback address reads and changes every group\n";

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

ServerConfig ConfigOf(const ServiceOptions& o, const std::string& spool_dir) {
  ServerConfig c;
  c.spool_dir = spool_dir;
  c.head.max_bytes = o.max_header_bytes;
  c.head.max_headers = o.max_headers;
  c.max_body = o.max_body;
  c.header_timeout = Millis(o.header_timeout);
  c.body_timeout = Millis(o.body_timeout);
  c.idle_timeout = Millis(o.idle_timeout);
  c.send_timeout = Millis(o.send_timeout);
  c.max_connections = o.max_connections;
  c.max_connections_per_address = o.max_connections_per_address;
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  c.io_threads = o.io_threads ? o.io_threads : std::min<size_t>(cores, 64);
  c.read_workers = o.threads;
  c.write_workers = std::min<size_t>(o.threads, 4);
  return c;
}

// Every connection and every open stored file needs a descriptor.
void RaiseFileLimit() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("zelt-cloudd %s\n", ZELT_VERSION);
    return 0;
  }
  ServiceOptions options;
  std::string error;
  bool help = false;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error, &help)) {
    std::fprintf(stderr, "zelt-cloudd: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // PostgreSQL keeps each file as one bytea value, which holds less than 1 GiB.
  if (!options.db_url.empty() && options.max_body >= (size_t{1} << 30)) {
    std::fprintf(stderr, "zelt-cloudd: with --db, --max-body must stay below 1073741824\n");
    return 2;
  }
  if (!options.token_file.empty() && !ReadTokenFile(options.token_file, &options.token, &error)) {
    std::fprintf(stderr, "zelt-cloudd: %s\n", error.c_str());
    return 2;
  }
  if (std::string problem = AuthProblem(options); !problem.empty()) {
    std::fprintf(stderr, "zelt-cloudd: %s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  std::unique_ptr<zelt::token::VerifyKey> verify;
  if (!options.token_key.empty()) {
    verify = zelt::token::VerifyKey::Load(options.token_key, &error);
    if (!verify) {
      std::fprintf(stderr, "zelt-cloudd: %s\n", error.c_str());
      return 2;
    }
  }

  // Every thread inherits this mask, so only the waiter below receives the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();

  RequestLog log(stdout);
  StoreLog store_log = [&log](const std::string& line) { log.Append(line + "\n"); };
  std::unique_ptr<DataFolder> folder = DataFolder::Open(options.data_dir, store_log, &error);
  std::unique_ptr<CloudStore> store;
  if (folder) {
    store = options.db_url.empty() ? OpenSqliteStore(options.data_dir, store_log, &error)
                                   : OpenPostgresStore(options.db_url, store_log, &error);
  }
  if (!store) {
    log.Flush();
    std::fprintf(stderr, "zelt-cloudd: %s\n", error.c_str());
    return 1;
  }

  TlsContext tls;
  if (options.tls) {
    std::string cert = options.tls_cert, key = options.tls_key;
    if (cert.empty() &&
        !EnsureSelfSignedCertificate(options.data_dir, options.host, &cert, &key, &error)) {
      log.Flush();
      std::fprintf(stderr, "zelt-cloudd: %s\n", error.c_str());
      return 1;
    }
    tls = MakeServerContext(cert, key, &error);
    if (!tls) {
      log.Flush();
      std::fprintf(stderr, "zelt-cloudd: %s\n", error.c_str());
      return 1;
    }
    log.Append("TLS certificate " + cert + "\n");
  }

  int port = -1;
  {
    const bool verify_on = verify != nullptr;
    CloudService service(store.get(), options, std::move(verify), &log);
    ServerConfig config = ConfigOf(options, folder->spool_dir());
    config.tls = tls.get();
    HttpServer server(&service, std::move(config), &log);
    port = server.Listen(options.host, options.port, &error);
    if (port <= 0) {
      log.Flush();
      std::fprintf(stderr, "zelt-cloudd: cannot listen on %s:%d: %s\n", options.host.c_str(),
                   options.port, error.c_str());
      return 1;
    }
    std::mutex stop_mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread waiter([&, stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      server.Stop();
      std::lock_guard<std::mutex> lock(stop_mutex);
      stopping = true;
      stopped.notify_all();
    });
    // Without authorization the log says so again and again, so nobody mistakes it for a
    // deployment.
    std::thread reminder;
    if (options.insecure_no_auth) {
      reminder = std::thread([&] {
        std::unique_lock<std::mutex> lock(stop_mutex);
        while (!stopped.wait_for(lock, kInsecureReminder, [&] { return stopping; })) {
          log.Append(kInsecureWarning);
        }
      });
    }
    log.Flush();
    std::string where = "data " + options.data_dir;
    if (!options.db_url.empty()) where += ", database " + RedactedUrl(options.db_url);
    if (options.insecure_no_auth) std::fputs(kInsecureWarning, stdout);
    std::printf("zelt-cloudd listening on %s:%d (%s, %s, access tokens %s, operator token %s)\n",
                options.host.c_str(), port, where.c_str(), tls ? "https" : "http",
                verify_on ? "on" : "OFF", options.token.empty() ? "off" : "on");
    std::fflush(stdout);
    server.Run();
    waiter.join();
    if (reminder.joinable()) reminder.join();
  }  // the server's workers are done before the store closes
  store.reset();
  log.Flush();
  std::printf("zelt-cloudd stopped\n");
  std::fflush(stdout);
  return 0;
}
