// Presence benchmark: one process plays many nodes of one group at the protocol level against a
// real zelt-tunneld, and reports what their logins and logouts cost the service.
//   presence_bench TUNNELD NODES [LEAVING]
// Writes NODES accounts (one salt for all, so this client derives one key), starts TUNNELD on a
// free loopback port, logs every node in (at most 48 handshakes at a time, within the service's
// default limit per address), waits until every node sees the NODES-1 others online, then lets
// LEAVING nodes (default NODES/10) go and waits until the rest see them gone. Prints the
// service's CPU time and peak memory (VmHWM), and the presence bytes each node received per
// change it was told about.
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/stream_pipe.h"
#include "engine/protocol/frame.h"
#include "engine/protocol/presence.h"
#include "engine/protocol/scram.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace engine = zelt::engine;
namespace scram = zelt::engine::scram;

constexpr size_t kInFlight = 48;
const std::string kPassword = "bench-password";

std::string NodeId(size_t i) { return "_DEV_n" + std::to_string(i) + "@bench"; }

// The node index of "_DEV_nI@bench", or -1.
long IndexOf(std::string_view id) {
  if (id.size() < 12 || id.substr(0, 6) != "_DEV_n") return -1;
  long n = 0;
  for (size_t k = 6; k < id.size() && id[k] != '@'; ++k) n = n * 10 + (id[k] - '0');
  return n;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  std::vector<std::string> f;
  std::string field;
  for (size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      f.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // utime and stime are fields 14 and 15; f[0] is field 3.
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

struct Bench;

struct Node : std::enable_shared_from_this<Node> {
  Node(Bench* b, size_t i, asio::io_context& io) : bench(b), index(i), socket(io) {}
  Bench* bench;
  size_t index;
  tcp::socket socket;
  engine::FrameParser parser;
  std::string nonce, auth;
  std::vector<uint64_t> online;  // bit per node
  size_t online_count = 0;
  bool logged_in = false;
  bool gone = false;

  void Start();
  void Read();
  void OnMessage(const engine::Message& m);
  void Send(const engine::Message& m) {
    auto bytes = std::make_shared<std::string>(engine::Encode(m));
    asio::async_write(socket, asio::buffer(*bytes), [bytes](std::error_code, size_t) {});
  }
};

struct Bench {
  asio::io_context io;
  uint16_t port = 0;
  size_t nodes = 0;
  std::string salted;  // SaltedPassword of the one salt
  std::vector<std::shared_ptr<Node>> all;
  size_t next = 0, in_flight = 0, logged_in = 0, failed = 0;
  uint64_t presence_bytes = 0, changes_seen = 0;

  void StartMore() {
    while (in_flight < kInFlight && next < nodes) {
      ++in_flight;
      all[next++]->Start();
    }
  }
};

void Node::Start() {
  online.assign(bench->nodes / 64 + 1, 0);
  auto self = shared_from_this();
  socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bench->port),
                       [self](std::error_code ec) {
                         if (ec) {
                           ++self->bench->failed;
                           return;
                         }
                         self->socket.non_blocking(true, ec);
                         self->nonce = scram::ToHex(scram::RandomBytes(12));
                         self->Send(engine::Message(engine::MsgType::kLoginStart)
                                        .Set(engine::Field::kUser, NodeId(self->index))
                                        .Set(engine::Field::kNonce, self->nonce)
                                        .Set(engine::Field::kToken, std::string(32, 't'))
                                        .Set(engine::Field::kPrivateAddr, "127.0.0.1:9"));
                         self->Read();
                       });
}

void Node::Read() {
  auto self = shared_from_this();
  // One buffer for every node: read when the socket is ready, on the one io thread.
  socket.async_wait(tcp::socket::wait_read, [self](std::error_code ec) {
    static char buf[65536];
    size_t n = 0;
    if (!ec && !self->gone) n = self->socket.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) return self->Read();
    if (ec || self->gone) {
      if (!self->gone && !self->logged_in) ++self->bench->failed;
      return;
    }
    self->parser.Feed(buf, n);
    engine::Message m;
    while (self->parser.Next(&m) == engine::ParseStatus::kOk) self->OnMessage(m);
    self->Read();
  });
}

void Node::OnMessage(const engine::Message& m) {
  switch (m.type) {
    case engine::MsgType::kLoginChallenge: {
      std::string salt;
      scram::FromHex(m.Str(engine::Field::kSalt), &salt);
      std::string combined = m.Str(engine::Field::kNonce);
      auto iterations = static_cast<uint32_t>(m.U64Or(engine::Field::kIterations, 0));
      auth = scram::AuthMessage(NodeId(index), nonce, combined, salt, iterations);
      auto r = scram::ClientFinalSalted(bench->salted, auth);
      Send(engine::Message(engine::MsgType::kLoginProof)
               .Set(engine::Field::kNonce, combined)
               .Set(engine::Field::kProof, scram::ToHex(r.proof)));
      return;
    }
    case engine::MsgType::kLoginResult:
      --bench->in_flight;
      if (m.U64Or(engine::Field::kErrcode, 1) == 0) {
        logged_in = true;
        ++bench->logged_in;
      } else {
        ++bench->failed;
      }
      bench->StartMore();
      return;
    case engine::MsgType::kPresenceList: {
      const std::string* packed = m.Get(engine::Field::kPeers);
      if (!packed) return;
      bench->presence_bytes += engine::kHeaderSize + 3 + packed->size();
      engine::VisitPresenceList(*packed, [&](bool on, uint32_t, std::string_view id) {
        ++bench->changes_seen;
        long k = IndexOf(id);
        if (k < 0 || static_cast<size_t>(k) == index) return;
        uint64_t bit = uint64_t{1} << (k % 64);
        uint64_t& word = online[static_cast<size_t>(k) / 64];
        if (on && !(word & bit)) ++online_count;
        if (!on && (word & bit)) --online_count;
        word = on ? (word | bit) : (word & ~bit);
      });
      return;
    }
    case engine::MsgType::kPing:
      Send(engine::Message(engine::MsgType::kPong));
      return;
    default:
      return;
  }
}

// Runs the io loop until `done` or `limit` passes; false on time-out.
bool RunUntil(Bench& b, const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    b.io.run_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: presence_bench TUNNELD NODES [LEAVING]\n");
    return 2;
  }
  std::string tunneld = argv[1];
  Bench b;
  b.nodes = std::stoul(argv[2]);
  size_t leaving = argc > 3 ? std::stoul(argv[3]) : b.nodes / 10;
  zelt::engine::RaiseFileLimit();

  char tmpl[] = "/tmp/zelt-presence-bench-XXXXXX";
  std::string data = mkdtemp(tmpl);
  std::string salt = scram::RandomBytes(scram::kSaltSize);
  auto keys = scram::DeriveKeys(kPassword, salt, scram::kDefaultIterations);
  b.salted = scram::SaltedPassword(kPassword, salt, scram::kDefaultIterations);
  {
    std::ofstream accounts(data + "/accounts");
    std::string tail = "\t" + scram::ToHex(salt) + "\t" + std::to_string(keys.iterations) + "\t" +
                       scram::ToHex(keys.stored_key) + "\t" + scram::ToHex(keys.server_key) + "\n";
    for (size_t i = 0; i < b.nodes; ++i) accounts << "bench\tn" << i << tail;
  }
  chmod((data + "/accounts").c_str(), 0600);

  zelt::test::ChildProcess service;
  const std::string listening = "listening on 127.0.0.1:";
  if (!service.Start({tunneld, "--listen", "127.0.0.1:0", "--data", data}) ||
      !service.WaitForOutput(listening)) {
    std::fprintf(stderr, "zelt-tunneld did not start: %s\n", service.Output().c_str());
    return 1;
  }
  {
    std::string out = service.Output();
    b.port = static_cast<uint16_t>(
        std::strtoul(out.c_str() + out.find(listening) + listening.size(), nullptr, 10));
  }
  pid_t pid = service.pid();
  long rss_idle = StatusKb(pid, "VmRSS");
  double cpu0 = CpuSeconds(pid);
  auto t0 = Clock::now();

  for (size_t i = 0; i < b.nodes; ++i) b.all.push_back(std::make_shared<Node>(&b, i, b.io));
  b.StartMore();
  bool settled = RunUntil(
      b,
      [&] {
        if (b.failed) return true;
        if (b.logged_in < b.nodes) return false;
        for (auto& n : b.all) {
          if (n->online_count != b.nodes - 1) return false;
        }
        return true;
      },
      std::chrono::seconds(600));
  double login_s = std::chrono::duration<double>(Clock::now() - t0).count();
  double login_cpu = CpuSeconds(pid) - cpu0;
  long peak_kb = StatusKb(pid, "VmHWM");
  uint64_t login_bytes = b.presence_bytes, login_changes = b.changes_seen;
  if (!settled || b.failed) {
    std::fprintf(stderr, "logins did not settle: %zu logged in, %zu failed\n", b.logged_in,
                 b.failed);
    return 1;
  }

  // Some leave; the others must see them go.
  double cpu1 = CpuSeconds(pid);
  b.presence_bytes = b.changes_seen = 0;
  for (size_t i = 0; i < leaving; ++i) {
    b.all[i]->gone = true;
    std::error_code ec;
    b.all[i]->socket.close(ec);
  }
  settled = RunUntil(
      b,
      [&] {
        for (size_t i = leaving; i < b.nodes; ++i) {
          if (b.all[i]->online_count != b.nodes - leaving - 1) return false;
        }
        return true;
      },
      std::chrono::seconds(120));
  double leave_cpu = CpuSeconds(pid) - cpu1;
  size_t staying = b.nodes - leaving;

  std::printf(
      "| %6zu nodes | logins settled %6.2f s | service CPU %6.2f s | service peak %7.1f MB (idle "
      "%5.1f MB) | presence %7.1f MB, %5.1f B per change seen |\n",
      b.nodes, login_s, login_cpu, peak_kb / 1024.0, rss_idle / 1024.0, login_bytes / 1e6,
      login_changes ? static_cast<double>(login_bytes) / static_cast<double>(login_changes) : 0.0);
  std::printf(
      "| %6zu leave  | %s | service CPU %6.2f s | %zu stay: %.1f B each per change (%.0f B per "
      "stayer) |\n",
      leaving, settled ? "seen by all        " : "NOT seen by all    ", leave_cpu, staying,
      static_cast<double>(b.presence_bytes) / static_cast<double>(staying) /
          static_cast<double>(leaving ? leaving : 1),
      static_cast<double>(b.presence_bytes) / static_cast<double>(staying));
  service.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  return settled ? 0 : 1;
}
