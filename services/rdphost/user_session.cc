/*
 * Turns a checked login into a running graphical session. PamLogin authenticates and later opens
 * the PAM session, and LookUpAccount resolves the uid, gid and groups. UserSession starts one Xvfb
 * per user on first need, with a private cookie and runtime folder, and forks programs as the
 * user. SessionTable shares one UserSession per uid through weak pointers, so the X server and PAM
 * session end when the last holder drops its shared pointer. The order is Authenticate, Join
 * (which opens the PAM session), EnsureDisplay, then Spawn.
 */
#include "services/rdphost/user_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace zelt::rdphost {
namespace {

// Answers hidden prompts with the password and echoed prompts with the user name; other styles get
// a null response. More than 32 messages are refused. PAM takes ownership of the calloc'd array
// and its strdup'd strings.
int Converse(int count, const struct pam_message** messages, struct pam_response** replies,
             void* data) {
  if (count <= 0 || count > 32) return PAM_CONV_ERR;
  auto* conv = static_cast<PamConversation*>(data);
  auto* out = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!out) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        out[i].resp = strdup(conv->password.c_str());
        break;
      case PAM_PROMPT_ECHO_ON:
        out[i].resp = strdup(conv->user.c_str());
        break;
      default:
        break;  // information and errors need no answer
    }
  }
  *replies = out;
  return PAM_SUCCESS;
}

// Everything a forked child needs, built before fork: the child only calls async-signal-safe
// functions.
struct ExecImage {
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, env;
  // Must run only once argv_text and env_text are final, because the pointer arrays point into
  // those strings' buffers. Both arrays end with nullptr, as execve requires.
  void Seal() {
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
  }
};

// Runs in the forked child. It starts a new session (and process group) and reads stdin from
// /dev/null. Output goes to output_fd or /dev/null, keep_fd is placed at descriptor 3, and every
// higher descriptor is closed. It then sets groups, gid and uid in that order, because setgid
// needs root. It exits with 126 if root remains or no folder can be entered, and 127 if execve
// fails.
[[noreturn]] void BecomeUserAndExec(const Account& a, ExecImage& image, const char* dir,
                                    int keep_fd, int output_fd) {
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) dup2(null, 0);
  int out = output_fd >= 0 ? output_fd : null;
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (keep_fd >= 0) {
    if (keep_fd != 3) dup2(keep_fd, 3);
    close_range(4, ~0U, 0);
  } else {
    close_range(3, ~0U, 0);
  }
  if (setgroups(a.groups.size(), a.groups.data()) != 0 || setgid(a.gid) != 0 ||
      setuid(a.uid) != 0 || getuid() == 0 || geteuid() == 0) {
    _exit(126);
  }
  // Falls back to / when the working folder cannot be entered.
  if (chdir(dir) != 0 && chdir("/") != 0) _exit(126);
  // Restores the default SIGPIPE action, because an ignored signal would stay ignored across
  // execve.
  signal(SIGPIPE, SIG_DFL);
  execve(image.argv[0], image.argv.data(), image.env.data());
  _exit(127);
}

// Writes one Xauthority record: family, address, display number, auth name and auth data. Each
// length is a big-endian 16-bit value.
bool WriteXauthority(const std::string& path, const std::vector<uint8_t>& cookie, uid_t uid,
                     gid_t gid) {
  // One wildcard entry (any address, any display) with the session's cookie.
  std::string rec;
  auto put16 = [&rec](size_t n) {
    rec.push_back(static_cast<char>((n >> 8) & 0xFF));
    rec.push_back(static_cast<char>(n & 0xFF));
  };
  const std::string name = "MIT-MAGIC-COOKIE-1";
  put16(0xFFFF);
  put16(0);
  put16(0);
  put16(name.size());
  rec += name;
  put16(cookie.size());
  rec.append(reinterpret_cast<const char*>(cookie.data()), cookie.size());
  unlink(path.c_str());
  // Made fresh after the unlink with O_EXCL and O_NOFOLLOW and mode 0600, then given to the user
  // with fchown.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size()) &&
            fchown(fd, uid, gid) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Looks the name up with getpwnam_r in a 16 KB buffer. Returns false when the user is unknown or
// the lookup fails.
bool LookUpAccount(const std::string& name, Account* out) {
  std::vector<char> buf(16384);
  struct passwd pw, *found = nullptr;
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  out->name = pw.pw_name;
  out->home = pw.pw_dir ? pw.pw_dir : "/";
  out->shell = pw.pw_shell ? pw.pw_shell : "/bin/sh";
  out->uid = pw.pw_uid;
  out->gid = pw.pw_gid;
  int n = 64;
  out->groups.assign(static_cast<size_t>(n), 0);
  // First tries 64 slots. When there are more groups, getgrouplist returns -1 and sets n to the
  // count needed. The list is then fetched again at that size, and counts above 65536 are refused.
  if (getgrouplist(pw.pw_name, pw.pw_gid, out->groups.data(), &n) < 0) {
    if (n <= 0 || n > 65536) return false;
    out->groups.assign(static_cast<size_t>(n), 0);
    if (getgrouplist(pw.pw_name, pw.pw_gid, out->groups.data(), &n) < 0) return false;
  }
  // Trims to the real count, so n of 5 leaves five groups.
  out->groups.resize(static_cast<size_t>(n));
  return true;
}

// The session and credentials are closed only if OpenSession succeeded. pam_end always gets the
// last status.
PamLogin::~PamLogin() {
  if (!handle_) return;
  if (session_open_) {
    pam_close_session(handle_, PAM_SILENT);
    pam_setcred(handle_, PAM_DELETE_CRED | PAM_SILENT);
  }
  pam_end(handle_, last_);
}

bool PamLogin::Authenticate(const std::string& service, const std::string& user,
                            const std::string& password, const std::string& remote_host,
                            std::string* why) {
  conv_ = {user, password};
  // The data pointer is conv_, a member, so it stays valid for the PAM calls made after this
  // method returns.
  struct pam_conv conv {
    Converse, &conv_
  };
  last_ = pam_start(service.c_str(), user.c_str(), &conv, &handle_);
  if (last_ != PAM_SUCCESS) return *why = "PAM could not start", false;
  pam_set_item(handle_, PAM_RHOST, remote_host.c_str());
  pam_set_item(handle_, PAM_TTY, "zelt-rdphost");
  // Empty passwords are refused. Account checks run only after authentication succeeds.
  last_ = pam_authenticate(handle_, PAM_DISALLOW_NULL_AUTHTOK | PAM_SILENT);
  if (last_ == PAM_SUCCESS) last_ = pam_acct_mgmt(handle_, PAM_DISALLOW_NULL_AUTHTOK | PAM_SILENT);
  // The password is not needed past authentication.
  conv_.password.assign(conv_.password.size(), '\0');
  conv_.password.clear();
  // The reason is PAM's own text for the failing status.
  if (last_ != PAM_SUCCESS) return *why = pam_strerror(handle_, last_), false;
  return true;
}

bool PamLogin::OpenSession(std::string* why) {
  // Credentials are established before the session is opened.
  last_ = pam_setcred(handle_, PAM_ESTABLISH_CRED | PAM_SILENT);
  if (last_ == PAM_SUCCESS) last_ = pam_open_session(handle_, PAM_SILENT);
  if (last_ != PAM_SUCCESS) return *why = pam_strerror(handle_, last_), false;
  session_open_ = true;
  return true;
}

// Copies PAM's environment, then frees each string and the list that pam_getenvlist returned.
std::vector<std::string> PamLogin::Environment() const {
  std::vector<std::string> out;
  if (!handle_) return out;
  char** list = pam_getenvlist(handle_);
  if (!list) return out;
  for (char** p = list; *p; ++p) {
    out.emplace_back(*p);
    free(*p);
  }
  free(list);
  return out;
}

UserSession::UserSession(Account account, std::unique_ptr<PamLogin> pam, std::string runtime_root)
    : account_(std::move(account)), pam_(std::move(pam)), runtime_root_(std::move(runtime_root)) {}

// Stops the X server with SIGTERM, then polls up to 100 times, 20 ms apart (about 2 s). If it
// still runs, sends SIGKILL and waits for it. The cookie file is removed after that.
UserSession::~UserSession() {
  if (xserver_ > 0) {
    kill(xserver_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(xserver_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(xserver_, nullptr, WNOHANG) == 0) {
      kill(xserver_, SIGKILL);
      waitpid(xserver_, nullptr, 0);
    }
  }
  if (!xauthority_.empty()) unlink(xauthority_.c_str());
  pam_.reset();  // closes the PAM session last, as login programs do
}

// Prefers XDG_RUNTIME_DIR from PAM's environment if lstat shows a real directory, not a link,
// owned by the user. Otherwise it makes a folder of its own.
bool UserSession::PrepareRuntimeDir(std::string* why) {
  for (const std::string& line : pam_ ? pam_->Environment() : std::vector<std::string>{}) {
    if (line.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
      // 16 is the length of "XDG_RUNTIME_DIR=".
      std::string dir = line.substr(16);
      struct stat st;
      if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == account_.uid) {
        runtime_dir_ = dir;
        return true;
      }
    }
  }
  // Our own: <root>/<uid>, owned by the user, 0700. The root folder is root's, so nobody can
  // plant a link there.
  mkdir(runtime_root_.c_str(), 0755);
  std::string dir = runtime_root_ + "/" + std::to_string(account_.uid);
  // Errors from mkdir are ignored, since the folder may already exist. The lstat below decides
  // whether it is usable.
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return *why = "runtime folder " + dir + " unusable", false;
  }
  // Owner and mode are set again in case an existing folder had others.
  if (chown(dir.c_str(), account_.uid, account_.gid) != 0 || chmod(dir.c_str(), 0700) != 0) {
    return *why = "runtime folder " + dir + " cannot be given to the user", false;
  }
  runtime_dir_ = dir;
  return true;
}

// Does its work once per session, under the mutex. Later calls get the first result and error
// back, so connections share one X server and a failure is never retried.
bool UserSession::EnsureDisplay(int width, int height, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (display_tried_) {
    *why = display_error_;
    return !display_.empty();
  }
  display_tried_ = true;
  auto fail = [&](std::string text) {
    display_error_ = *why = std::move(text);
    return false;
  };
  if (!PrepareRuntimeDir(why)) return fail(*why);
  // 16 random bytes for the MIT-MAGIC-COOKIE-1 entry.
  cookie_.resize(16);
  int rnd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool got = rnd >= 0 && read(rnd, cookie_.data(), cookie_.size()) == 16;
  if (rnd >= 0) close(rnd);
  if (!got) return fail("no random cookie");
  xauthority_ = runtime_dir_ + "/zelt-rdphost.Xauthority";
  if (!WriteXauthority(xauthority_, cookie_, account_.uid, account_.gid)) {
    return fail("cannot write " + xauthority_);
  }
  // The X socket folder, sticky and world-writable. chmod repeats the mode, because mkdir's mode
  // is masked and the folder may already exist.
  mkdir("/tmp/.X11-unix", 01777);
  chmod("/tmp/.X11-unix", 01777);

  int pipe_fds[2];
  // Both ends are close-on-exec. dup2 to descriptor 3 in the child makes a copy without that flag,
  // so the write end survives execve as -displayfd 3.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe failed");
  // Clamps the screen size, so 320x200 becomes 640x480 and 10000 becomes 8192.
  width = std::clamp(width, 640, 8192);
  height = std::clamp(height, 480, 8192);
  ExecImage image;
  image.argv_text = {
      "/usr/bin/Xvfb", "-displayfd", "3",
      "-screen",       "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten",     "tcp",        "-auth",
      xauthority_,     "-noreset",   "+extension",
      "Composite"};
  image.env_text = {"HOME=" + account_.home, "PATH=/usr/local/bin:/usr/bin:/bin"};
  image.Seal();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    BecomeUserAndExec(account_, image, account_.home.c_str(), pipe_fds[1], -1);
  }
  // The parent closes its write end, so a read returns end of file if the server exits without
  // writing.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return fail("fork failed");
  }
  // Set before the number is read, so the destructor stops the server even when the start fails.
  xserver_ = pid;
  // The display number arrives once the server accepts connections.
  std::string number;
  // Reads until a newline, for at most 15 s, polling every 100 ms. It stops early on end of file,
  // a read error or more than 16 bytes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    struct pollfd p {
      pipe_fds[0], POLLIN, 0
    };
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
    if (number.size() > 16) break;
  }
  close(pipe_fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  // Only 1 to 6 digits are accepted after trailing line ends are removed. "1\n" gives display
  // ":1".
  bool digits = !number.empty() && number.size() <= 6;
  for (char c : number) digits = digits && c >= '0' && c <= '9';
  if (!digits) return fail("the X server did not start");
  display_ = ":" + number;
  return true;
}

// Starts from PAM's environment and overwrites the session's own variables. PATH and LANG are
// added only when PAM supplied none.
std::vector<std::string> UserSession::ProgramEnvironment() const {
  std::vector<std::string> env = pam_ ? pam_->Environment() : std::vector<std::string>{};
  auto set = [&env](const std::string& name, const std::string& value) {
    for (auto& line : env) {
      // Compares the name together with its '=', so HOME does not match HOMEDIR=.
      if (line.compare(0, name.size() + 1, name + "=") == 0) {
        line = name + "=" + value;
        return;
      }
    }
    env.push_back(name + "=" + value);
  };
  auto set_default = [&env, &set](const std::string& name, const std::string& value) {
    for (auto& line : env) {
      if (line.compare(0, name.size() + 1, name + "=") == 0) return;
    }
    set(name, value);
  };
  set("HOME", account_.home);
  set("USER", account_.name);
  set("LOGNAME", account_.name);
  set("SHELL", account_.shell);
  set("DISPLAY", display_);
  set("XAUTHORITY", xauthority_);
  set("XDG_RUNTIME_DIR", runtime_dir_);
  set_default("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/games");
  set_default("LANG", "C.UTF-8");
  return env;
}

// Copies argv and the environment under the mutex, then forks without holding it. The child keeps
// no extra descriptor and starts in the plan's working folder, or the home folder when none is
// given. Returns the child's pid, or -1 with a reason.
pid_t UserSession::Spawn(const LaunchPlan& plan, std::string* why) {
  ExecImage image;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_.empty()) return *why = "no display", -1;
    image.argv_text = plan.argv;
    image.env_text = ProgramEnvironment();
  }
  image.Seal();
  std::string dir = plan.working_dir.empty() ? account_.home : plan.working_dir;
  pid_t pid = fork();
  if (pid == 0) BecomeUserAndExec(account_, image, dir.c_str(), -1, -1);
  if (pid < 0) *why = std::string("fork failed: ") + strerror(errno);
  return pid;
}

// Drops expired entries first. If a live session exists for the uid it is returned, and the new
// PamLogin is destroyed, ending it without a session. Otherwise the PAM session is opened and a
// new UserSession is made. The table keeps only a weak pointer to it.
std::shared_ptr<UserSession> SessionTable::Join(const Account& account,
                                                std::unique_ptr<PamLogin> pam, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = it->second.expired() ? sessions_.erase(it) : std::next(it);
  }
  auto it = sessions_.find(account.uid);
  if (it != sessions_.end()) {
    if (auto session = it->second.lock()) return session;
  }
  if (!pam->OpenSession(why)) return nullptr;
  auto session = std::make_shared<UserSession>(account, std::move(pam), runtime_root_);
  sessions_[account.uid] = session;
  return session;
}

// Counts only live sessions. Expired entries stay until the next Join.
size_t SessionTable::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (auto& [uid, weak] : sessions_) n += weak.expired() ? 0 : 1;
  return n;
}

// Ends a process group by sending SIGTERM to the group and its leader, then checking the leader
// every 20 ms for up to patience_ms. Once the leader is reaped, or waitpid fails, the rest of the
// group gets SIGKILL. If patience runs out, both get SIGKILL and the leader is waited for. A
// patience of 100 gives five checks.
void EndProcessGroup(pid_t leader, int patience_ms) {
  if (leader <= 0) return;
  kill(-leader, SIGTERM);
  kill(leader, SIGTERM);
  for (int waited = 0; waited < patience_ms; waited += 20) {
    if (waitpid(leader, nullptr, WNOHANG) != 0) {
      kill(-leader, SIGKILL);  // what the leader left behind in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-leader, SIGKILL);
  kill(leader, SIGKILL);
  waitpid(leader, nullptr, 0);
}

}  // namespace zelt::rdphost
