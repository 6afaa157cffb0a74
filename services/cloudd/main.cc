// zelt-cloudd: the cloud configuration service that the client and server libraries call.
//
//   zelt-cloudd [--listen 127.0.0.1:8899] [--data zelt-cloudd-data] [--token-file FILE]
//               [--threads 32] [--max-body 8388608] [--public-url http://host:8899]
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
// - Ids are SQLite row ids, unique across groups. An application is (group, name); uploading
//   it again replaces its file and keeps its id, display name, icon and bindings.
// - bindUser makes the listed users the application's whole bound set (the server's dialog
//   sends every checked user); "authStatus" is 1 for a bound user.
// - "appIcon" is <base>/zelt/rds/app/config/icon?groupName=G&appId=I, where <base> is
//   --public-url or else "http://" + the request's Host header; empty without an icon.
// - Tunnel lists belong to a group: an uploaded object whose "id" this group holds updates
//   it, any other object is stored under a new id; nothing is deleted by an upload. The
//   answer lists the uploaded objects, in order, with their ids.
// - Uploaded files live in DIR/files under random names. "fileName" is kept as text only:
//   a plain filename="..." of the part, else appName + ".rdp" (httplib does not hand out
//   the filename*=UTF-8'' form; the server uploads exactly that name).
// - getAppBindUserList of an unknown application answers an empty list; del and
//   delUserByAdmin skip names they do not hold; bindUser, unBindAllUser, uploadIcon,
//   updateCustomName and download answer 404 for an unknown application.
// - A POST without Content-Length has an empty body (the rename sends no headers at all).
// - Writes need the "token" header (bare or in double quotes) to equal the content of
//   --token-file when one is given. Errors answer with an HTTP status >= 400 and the same
//   number as "code", and change nothing.
// - Query values and the group in the tunnel-list path must be UTF-8 without NUL, control
//   bytes or ".." steps; "+" in a query is a plus, not a space.
// One request log line per request on standard output; SIGTERM or SIGINT stops cleanly.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/cloudd/service.h"
#include "services/cloudd/store.h"

int main(int argc, char** argv) {
  using namespace zelt::cloudd;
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
  if (!options.token_file.empty() && !ReadTokenFile(options.token_file, &options.token, &error)) {
    std::fprintf(stderr, "zelt-cloudd: %s\n", error.c_str());
    return 2;
  }

  // Every thread inherits this mask, so only the waiter below receives the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<CloudStore> store = CloudStore::Open(options.data_dir, &error);
  if (!store) {
    std::fprintf(stderr, "zelt-cloudd: %s\n", error.c_str());
    return 1;
  }

  httplib::Server server;
  CloudService service(store.get(), options);
  service.Install(&server);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "zelt-cloudd: cannot listen on %s:%d\n", options.host.c_str(),
                 options.port);
    return 1;
  }

  std::thread waiter([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  });

  std::printf("zelt-cloudd listening on %s:%d (data %s, token %s)\n", options.host.c_str(), port,
              options.data_dir.c_str(), options.token.empty() ? "off" : "on");
  std::fflush(stdout);
  bool ok = server.listen_after_bind();
  // listen ended without a signal: wake the waiter so it can be joined.
  if (server.is_running() || !ok) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  store.reset();
  std::printf("zelt-cloudd stopped\n");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
