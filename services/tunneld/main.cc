// zelt-tunneld: the tunnel service, and the command line that manages its accounts.
//   zelt-tunneld --listen 0.0.0.0:18664 --data DIR [--verbose]
//   zelt-tunneld account add|remove|list --data DIR [--group G] [--user U]
// "account add" reads the password from standard input (first line).
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "engine/net/stream_pipe.h"
#include "services/tunneld/account_store.h"
#include "services/tunneld/server.h"

namespace {

void LogLine(const std::string& text) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-tunneld --listen HOST:PORT --data DIR [--verbose]\n"
               "       zelt-tunneld account add|remove|list --data DIR [--group G] [--user U]\n"
               "       (account add reads the password from standard input)\n");
  return 2;
}

struct Args {
  std::string listen = "0.0.0.0:18664", data, group, user;
  bool verbose = false;
};

bool ParseArgs(const std::vector<std::string>& a, size_t from, Args* out) {
  for (size_t i = from; i < a.size(); ++i) {
    auto value = [&](std::string* v) {
      if (i + 1 >= a.size()) return false;
      *v = a[++i];
      return true;
    };
    if (a[i] == "--listen") {
      if (!value(&out->listen)) return false;
    } else if (a[i] == "--data") {
      if (!value(&out->data)) return false;
    } else if (a[i] == "--group") {
      if (!value(&out->group)) return false;
    } else if (a[i] == "--user") {
      if (!value(&out->user)) return false;
    } else if (a[i] == "--verbose") {
      out->verbose = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a[i].c_str());
      return false;
    }
  }
  return !out->data.empty();
}

int AccountCommand(const std::string& verb, const Args& args) {
  zelt::tunneld::AccountStore store(args.data);
  std::string error;
  if (verb == "list") {
    for (const auto& [group, user] : store.List(args.group)) {
      std::printf("%s\t%s\n", group.c_str(), user.c_str());
    }
    return 0;
  }
  if (args.group.empty() || args.user.empty()) return Usage();
  if (verb == "add") {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!store.Add(args.group, args.user, password, &error)) {
      std::fprintf(stderr, "account add failed: %s\n", error.c_str());
      return 1;
    }
    std::printf("account %s@%s saved\n", args.user.c_str(), args.group.c_str());
    return 0;
  }
  if (verb == "remove") {
    if (!store.Remove(args.group, args.user, &error)) {
      std::fprintf(stderr, "account remove failed: %s\n", error.c_str());
      return 1;
    }
    std::printf("account %s@%s removed\n", args.user.c_str(), args.group.c_str());
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv, argv + argc);
  Args args;
  if (a.size() >= 3 && a[1] == "account") {
    if (!ParseArgs(a, 3, &args)) return Usage();
    mkdir(args.data.c_str(), 0700);
    return AccountCommand(a[2], args);
  }
  if (!ParseArgs(a, 1, &args)) return Usage();
  mkdir(args.data.c_str(), 0700);
  zelt::engine::RaiseFileLimit();
  std::signal(SIGPIPE, SIG_IGN);
  asio::io_context io(1);
  zelt::tunneld::AccountStore store(args.data);
  zelt::tunneld::TunnelServer server(io, store, LogLine, args.verbose);
  std::string bound, error;
  if (!server.Listen(args.listen, &bound, &error)) {
    LogLine(error);
    return 1;
  }
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](std::error_code ec, int) {
    if (ec) return;
    LogLine("shutting down");
    server.Stop();
    io.stop();
  });
  LogLine("listening on " + bound);
  io.run();
  return 0;
}
