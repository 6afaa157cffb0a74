// A real PostgreSQL server for the cloud service tests: a fresh cluster (initdb) in its own
// temporary folder, listening on a free loopback port, fsync off. PostgreSQL refuses to run
// as root, so under root (as in CI) initdb and postgres run as the `postgres` system user,
// which owns the folder. Stopped by process id (fast shutdown) and removed by the destructor.
// One test thread drives an instance.
#pragma once

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace zelt::test {

class PostgresServer {
 public:
  ~PostgresServer() {
    if (server_) server_->Stop(SIGINT, std::chrono::seconds(30));
    server_.reset();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  // Creates and starts the cluster; false with *error when PostgreSQL cannot be run.
  bool Start(std::string* error) {
    std::string bin = BinFolder();
    if (bin.empty()) {
      *error = "no PostgreSQL server programs under /usr/lib/postgresql";
      return false;
    }
    // The `postgres` user must be able to reach the folder: TMPDIR only when others may
    // enter it.
    const char* tmp = std::getenv("TMPDIR");
    struct stat st {};
    bool open_to_others = tmp && *tmp && stat(tmp, &st) == 0 && (st.st_mode & S_IXOTH);
    std::string tmpl = std::string(open_to_others ? tmp : "/tmp") + "/zelt-pg.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      *error = "cannot create a folder for PostgreSQL";
      return false;
    }
    root_ = buf.data();
    // Under root the programs run as `postgres`, from the cluster's folder (the test's own
    // working folder may be closed to that user).
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
      passwd* pw = getpwnam("postgres");
      if (!pw || chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        *error = "no postgres system user to run PostgreSQL as";
        return false;
      }
      prefix = {"setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups", "--"};
    }
    prefix.insert(prefix.end(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", root_});
    std::vector<std::string> init = prefix;
    init.insert(init.end(), {bin + "/initdb", "-D", root_ + "/db", "-A", "trust", "-U", "postgres",
                             "--no-sync", "-E", "UTF8", "--locale=C"});
    ChildProcess initdb;
    if (!initdb.Start(init) || initdb.Wait(std::chrono::seconds(120)) != 0) {
      *error = "initdb failed: " + initdb.Output();
      return false;
    }
    port_ = FreeLoopbackPort();
    std::vector<std::string> run = prefix;
    run.insert(run.end(), {bin + "/postgres", "-D", root_ + "/db", "-p", std::to_string(port_),
                           "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=",
                           "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                           "full_page_writes=off", "-c", "max_connections=200"});
    server_ = std::make_unique<ChildProcess>();
    if (!server_->Start(run)) {
      *error = "cannot start postgres";
      return false;
    }
    std::string info = Conninfo("postgres");
    if (!WaitUntil([&] { return PQping(info.c_str()) == PQPING_OK || !server_->Running(); },
                   std::chrono::seconds(60)) ||
        PQping(info.c_str()) != PQPING_OK) {
      *error = "postgres did not come up: " + server_->Output();
      return false;
    }
    return true;
  }

  // A new empty database; its postgresql:// address, or empty on failure.
  std::string CreateDatabase() {
    std::string name = "cloudd" + std::to_string(++databases_);
    PGconn* c = PQconnectdb(Conninfo("postgres").c_str());
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    return ok ? "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + name
              : std::string();
  }

 private:
  static std::string BinFolder() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      if (std::filesystem::exists(e.path() / "bin" / "postgres")) {
        found.push_back((e.path() / "bin").string());
      }
    }
    if (found.empty()) return {};
    // The newest major version.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str() + 20) < std::atoi(b.c_str() + 20);
    });
    return found.back();
  }

  std::string Conninfo(const std::string& db) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + db +
           " connect_timeout=5";
  }

  std::string root_;
  uint16_t port_ = 0;
  int databases_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace zelt::test
