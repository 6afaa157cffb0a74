#include "platform/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/window_message.h"

namespace zelt::platform {

namespace {

// A request is four numbers and two short texts; anything longer is not ours.
constexpr size_t kMaxRequest = 2048;
// How long the instance waits for a request to arrive in full.
constexpr int kRequestDeadlineMs = 2000;

bool IsPrivateFolderOfMine(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for `events` on fd until the deadline (steady milliseconds). True when ready.
bool WaitFd(int fd, short events, std::int64_t deadline) {
  for (;;) {
    std::int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool SendAllBy(int fd, const std::string& data, std::int64_t deadline) {
  size_t done = 0;
  while (done < data.size()) {
    if (!WaitFd(fd, POLLOUT, deadline)) return false;
    ssize_t w = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Reads until `lines` line feeds arrived, the peer closed, the limit or the deadline.
bool ReadLines(int fd, int lines, std::int64_t deadline, std::string* out) {
  char buf[512];
  while (std::count(out->begin(), out->end(), '\n') < lines) {
    if (out->size() > kMaxRequest) return false;
    if (!WaitFd(fd, POLLIN, deadline)) return false;
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out->append(buf, static_cast<size_t>(r));
  }
  return out->size() <= kMaxRequest;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string SocketPathIn(const std::string& dir, const std::string& name) {
  return dir + "/" + name + ".sock";
}

bool NameIsPlain(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

bool HasLineBreak(const std::string& s) { return s.find('\n') != std::string::npos; }

}  // namespace

std::string UserRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    std::string dir(xdg);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (IsPrivateFolderOfMine(dir)) return dir;
  }
  std::string dir = TempDir() + "zelt-rds-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else may have made it first: only a folder of ours that nobody else can write.
  return IsPrivateFolderOfMine(dir) ? dir : std::string();
}

bool PostToRunningInstance(const std::string& name, const std::wstring& class_name,
                           const std::wstring& title, UINT message, WPARAM wparam, LPARAM lparam,
                           int timeout_ms) {
  if (!NameIsPlain(name)) return false;
  std::string dir = UserRuntimeDir();
  if (dir.empty()) return false;
  std::string cls = WideToUtf8(class_name), ttl = WideToUtf8(title);
  if (HasLineBreak(cls) || HasLineBreak(ttl)) return false;
  sockaddr_un addr;
  if (!FillAddress(SocketPathIn(dir, name), &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  std::int64_t deadline = NowMs() + std::max(timeout_ms, 1);
  bool ok = false;
  // A stale socket refuses the connection at once (ECONNREFUSED); a missing one is ENOENT.
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r == 0 || errno == EAGAIN || errno == EINPROGRESS) {
    if (r != 0 && !WaitFd(fd, POLLOUT, deadline)) {
      ::close(fd);
      return false;
    }
    std::ostringstream req;
    req << "POST " << message << ' ' << static_cast<unsigned long long>(wparam) << ' '
        << static_cast<long long>(lparam) << '\n'
        << cls << '\n'
        << ttl << '\n';
    std::string answer;
    if (SendAllBy(fd, req.str(), deadline) && ReadLines(fd, 1, deadline, &answer))
      ok = answer == "1\n";
  }
  ::close(fd);
  return ok;
}

SingleInstance::SingleInstance(std::string name, std::vector<UINT> allowed_messages)
    : name_(std::move(name)), allowed_(std::move(allowed_messages)) {}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    ssize_t w = ::write(stop_fd_, &one, sizeof one);
    (void)w;
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Only the lock holder made the socket, so removing it cannot hit a newer instance's.
    ::unlink(SocketPath().c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

std::string SingleInstance::SocketPath() const { return SocketPathIn(dir_, name_); }

bool SingleInstance::Start() {
  if (thread_.joinable() || !NameIsPlain(name_)) return false;
  dir_ = UserRuntimeDir();
  if (dir_.empty()) return false;
  sockaddr_un probe;
  if (!FillAddress(SocketPath(), &probe)) return false;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool SingleInstance::TakeLockAndBind() {
  if (lock_fd_ < 0) {
    std::string lock_path = dir_ + "/" + name_ + ".lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return false;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) return false;
  // Whatever socket file is there belongs to an instance that no longer holds the lock.
  std::string path = SocketPath();
  ::unlink(path.c_str());
  sockaddr_un addr;
  FillAddress(path, &addr);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  mode_t old = ::umask(077);
  int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  return true;
}

void SingleInstance::Run() {
  // Wait for the lock: an instance that is just ending (logout, restart) still holds it.
  while (!TakeLockAndBind()) {
    pollfd p{stop_fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) return;
  }
  serving_ = true;
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[0].revents & POLLIN)) break;
    if (!(fds[1].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    Serve(client);
    ::close(client);
  }
  serving_ = false;
}

void SingleInstance::Serve(int client) {
  // The folder is the user's own, but a socket is still checked: only our user may ask.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
    return;
  std::int64_t deadline = NowMs() + kRequestDeadlineMs;
  std::string req;
  if (!ReadLines(client, 3, deadline, &req)) return;
  std::istringstream in(req);
  std::string verb, cls, ttl;
  unsigned long long message = 0, wparam = 0;
  long long lparam = 0;
  in >> verb >> message >> wparam >> lparam;
  in.ignore(1);
  std::getline(in, cls);
  std::getline(in, ttl);
  bool found = false;
  if (in && verb == "POST" &&
      std::find(allowed_.begin(), allowed_.end(), static_cast<UINT>(message)) != allowed_.end()) {
    std::wstring wcls = Utf8ToWide(cls), wttl = Utf8ToWide(ttl);
    HWND hwnd = ::FindWindowW(wcls.c_str(), wttl.c_str());
    found =
        hwnd != nullptr && ::PostMessageW(hwnd, static_cast<UINT>(message),
                                          static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
  }
  SendAllBy(client, found ? "1\n" : "0\n", deadline);
}

}  // namespace zelt::platform
