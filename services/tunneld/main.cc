// zelt-tunneld: the tunnel service, and the command line that manages its accounts.
//   zelt-tunneld --listen 0.0.0.0:18664 --data DIR [--verbose] [limits, see kUsage]
//   zelt-tunneld account add|remove|list|role ... --data DIR
// "account add" reads the password from standard input (first line).
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/net/stream_pipe.h"
#include "services/token/access_token.h"
#include "services/tunneld/account_store.h"
#include "services/tunneld/data_lock.h"
#include "services/tunneld/server.h"

namespace {

void LogLine(const std::string& raw) {
  // Names from the network arrive escaped; this keeps any other byte from breaking the line.
  std::string text = raw;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

constexpr const char* kUsage =
    "usage: zelt-tunneld --listen HOST:PORT --data DIR [--verbose]\n"
    "         [--handshake-ms 5000] [--max-pending 4096] [--max-pending-per-address 64]\n"
    "         [--max-opens-per-group 4096] [--max-opens-per-node 1024]\n"
    "         [--login-free-failures 3] [--login-backoff-ms 1000] [--presence-ms 100]\n"
    "         [--failure-log-ms 10000] [--token-lifetime-s 900]\n"
    "       zelt-tunneld account add --data DIR --group G --user U [--role user|server]\n"
    "       zelt-tunneld account remove --data DIR --group G --user U\n"
    "       zelt-tunneld account role GROUP USER user|server --data DIR\n"
    "       zelt-tunneld account list --data DIR [--group G]\n"
    "       zelt-tunneld --help | --version\n"
    "\n"
    "  --listen HOST:PORT   address to serve; port 0 picks a free one. Once listening, the\n"
    "                       service prints \"listening on ADDRESS:PORT\" on standard output\n"
    "  --data DIR           accounts, keys and the lock; one service per folder\n"
    "  --verbose            log refused streams too\n"
    "  --handshake-ms N     time a connection has to log in or attach to a stream\n"
    "  --max-pending N      connections not logged in yet, in all\n"
    "  --max-pending-per-address N   the same from one client address\n"
    "  --max-opens-per-group N       stream requests not set up yet, per group\n"
    "  --max-opens-per-node N        the same per requesting node\n"
    "  --login-free-failures N       failed logins before the back-off starts\n"
    "  --login-backoff-ms N          first back-off after them (it doubles)\n"
    "  --presence-ms N      how often presence changes go out to a group\n"
    "  --failure-log-ms N   window in which repeated failure lines make one summary\n"
    "  --token-lifetime-s N how long an access token is valid (3..86400); nodes renew it\n"
    "                       about two thirds into that time. The signing key is token.key\n"
    "                       in the data folder (made on first start, with token.pub)\n"
    "  --group G, --user U  the account to add or remove; --group also filters list\n"
    "  --role user|server   role of a new account (default user)\n"
    "account add reads the password (at least 6 characters) from standard input.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

struct Args {
  std::string listen = "0.0.0.0:18664", data, group, user, role = zelt::tunneld::kRoleUser;
  std::vector<std::string> positional;  // account role GROUP USER ROLE
  zelt::tunneld::ServerOptions options;
};

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n == 0 || n > max) return false;
  *out = n;
  return true;
}

bool ParseArgs(const std::vector<std::string>& a, size_t from, Args* out,
               bool allow_positional = false) {
  auto& o = out->options;
  for (size_t i = from; i < a.size(); ++i) {
    auto value = [&](std::string* v) {
      if (i + 1 >= a.size()) return false;
      *v = a[++i];
      return true;
    };
    auto number = [&](uint64_t max, auto* v) {
      std::string text;
      uint64_t n = 0;
      if (!value(&text) || !ParseNumber(text, max, &n)) return false;
      *v = static_cast<std::remove_pointer_t<decltype(v)>>(n);
      return true;
    };
    auto millis = [&](std::chrono::milliseconds* v) {
      uint64_t n = 0;
      if (!number(3600000, &n)) return false;
      *v = std::chrono::milliseconds(n);
      return true;
    };
    if (a[i] == "--handshake-ms") {
      if (!millis(&o.handshake_timeout)) return false;
    } else if (a[i] == "--max-pending") {
      if (!number(1000000, &o.max_pending)) return false;
    } else if (a[i] == "--max-pending-per-address") {
      if (!number(1000000, &o.max_pending_per_address)) return false;
    } else if (a[i] == "--max-opens-per-group") {
      if (!number(1000000, &o.max_opens_per_group)) return false;
    } else if (a[i] == "--max-opens-per-node") {
      if (!number(1000000, &o.max_opens_per_node)) return false;
    } else if (a[i] == "--login-free-failures") {
      if (!number(1000000, &o.throttle.free_failures)) return false;
    } else if (a[i] == "--login-backoff-ms") {
      if (!millis(&o.throttle.first_backoff)) return false;
    } else if (a[i] == "--presence-ms") {
      if (!millis(&o.presence_interval)) return false;
    } else if (a[i] == "--failure-log-ms") {
      if (!millis(&o.failure_window)) return false;
    } else if (a[i] == "--token-lifetime-s") {
      uint64_t n = 0;
      if (!number(86400, &n) || n < 3) return false;
      o.token_lifetime = std::chrono::seconds(n);
    } else if (a[i] == "--listen") {
      if (!value(&out->listen)) return false;
    } else if (a[i] == "--data") {
      if (!value(&out->data)) return false;
    } else if (a[i] == "--group") {
      if (!value(&out->group)) return false;
    } else if (a[i] == "--user") {
      if (!value(&out->user)) return false;
    } else if (a[i] == "--role") {
      if (!value(&out->role)) return false;
    } else if (a[i] == "--verbose") {
      o.verbose = true;
    } else if (allow_positional && a[i].rfind("--", 0) != 0) {
      out->positional.push_back(a[i]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a[i].c_str());
      return false;
    }
  }
  if (out->data.empty()) std::fprintf(stderr, "--data DIR is required\n");
  return !out->data.empty();
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int AccountCommand(const std::string& verb, const Args& args) {
  using zelt::tunneld::AccountStore;
  if (verb != "add" && verb != "remove" && verb != "list" && verb != "role") return Usage();
  std::string error;
  if (verb == "add") {
    // The first account makes the folder; every other command needs it to exist already.
    mkdir(args.data.c_str(), 0700);
  }
  if (!IsFolder(args.data)) {
    std::fprintf(stderr, "no data folder %s\n", args.data.c_str());
    return 1;
  }
  AccountStore store(args.data);
  if (verb == "list") {
    if (!args.positional.empty()) return Usage();
    for (const auto& a : store.List(args.group)) {
      std::printf("%s\t%s\t%s\n", a.group.c_str(), a.user.c_str(), a.role.c_str());
    }
    for (const auto& line : store.unreadable()) {
      std::fprintf(stderr, "warning: line %zu of %s/accounts cannot be read; it is kept as it is\n",
                   line.number, args.data.c_str());
    }
    return 0;
  }
  if (verb == "role") {
    if (args.positional.size() != 3) return Usage();
    const auto& p = args.positional;
    if (!store.SetRole(p[0], p[1], p[2], &error)) {
      std::fprintf(stderr, "account role failed: %s\n", error.c_str());
      return 1;
    }
    std::printf("account %s@%s is now %s\n", p[1].c_str(), p[0].c_str(), p[2].c_str());
    return 0;
  }
  if (args.group.empty() || args.user.empty() || !args.positional.empty()) return Usage();
  if (verb == "add") {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!store.Add(args.group, args.user, password, args.role, &error)) {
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
  if (a.size() == 2 && (a[1] == "--help" || a[1] == "-h")) return std::fputs(kUsage, stdout), 0;
  if (a.size() == 2 && a[1] == "--version")
    return std::printf("zelt-tunneld %s\n", ZELT_VERSION), 0;
  Args args;
  if (a.size() >= 3 && a[1] == "account") {
    if (!ParseArgs(a, 3, &args, a[2] == "role")) return Usage();
    return AccountCommand(a[2], args);
  }
  if (!ParseArgs(a, 1, &args)) return Usage();
  mkdir(args.data.c_str(), 0700);
  zelt::tunneld::DataLock lock;
  std::string lock_error;
  if (!lock.Acquire(args.data, &lock_error)) {
    LogLine(lock_error);
    return 1;
  }
  zelt::engine::RaiseFileLimit();
  std::signal(SIGPIPE, SIG_IGN);
  std::string bound, error;
  if (!zelt::tunneld::LoadServiceSecret(args.data, &args.options.secret, &error)) {
    LogLine(error);
    return 1;
  }
  auto signing_key = zelt::token::SigningKey::LoadOrCreate(args.data, &error);
  if (!signing_key) {
    LogLine("access token key: " + error);
    return 1;
  }
  args.options.signing_key = signing_key.get();
  asio::io_context io(1);
  zelt::tunneld::AccountStore store(args.data);
  zelt::tunneld::TunnelServer server(io, store, LogLine, args.options);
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
  // On standard output, flushed, so whoever started us with port 0 learns the port at once.
  std::printf("listening on %s\n", bound.c_str());
  std::fflush(stdout);
  io.run();
  return 0;
}
