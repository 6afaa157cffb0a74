/*
 * Implements the session's accessors, its worker hand-offs and its shutdown. Numbers, flags and
 * window handles go through atomics, while texts and lists are copied in and out under text_mutex.
 * A background operation packs its arguments into a struct on its own stack and passes the address
 * through RunHandOff to a static worker procedure. That procedure copies the arguments out with
 * TakeArgs before using them, stores any result, then reports to the window by message.
 */
#include "session/user.h"

#include <utility>

#include "common/identity.h"
#include "common/library_constants.h"
#if !ZELT_SERVER_LIB
#include "remoteapp/process_helpers.h"
#endif
#include "common/worker_handoff.h"
#include "platform/window_message.h"

// Both are static, so every User shares one hand-off flag and one mutex.
std::atomic<bool> User::m_bArgReceived{false};
std::mutex User::handoff_mutex_;

namespace {

// Plain copyable values, so TakeArgs can copy them out of the caller's frame; a null self makes
// the worker return without acting.
struct CloseArgs {
  HWND hwnd;
  int value;
  User* self;
};

struct WindowArgs {
  HWND hwnd;
  User* self;
};

}  // namespace

User::User()
    : db_path_(app_data_path() + zelt::common::kDbFile), user_data_(std::make_unique<UserData>()) {}

User::~User() {
#if !ZELT_SERVER_LIB
  // Only while the id is still the RDP client's: it may have been given to another program.
  // Ended on every round, since the monitor may start the client while the workers stop.
  auto end_client = [this] {
    // exchange(0) reads and clears the id in one step, so a pid is ended at most once across every
    // call of this lambda, and a zero id is skipped.
    DWORD pid = user_data_->now_remote_pid.exchange(0);
    if (pid != 0) EndRdpClientProcess(pid);
  };
  end_client();
  workers_.StopAndJoin(end_client);
#else
  workers_.StopAndJoin();
#endif
}

// ---- accessors ----

void User::setHwnd(HWND hwnd) { user_data_->hwnd.store(hwnd); }
HWND User::getHwnd() const { return user_data_->hwnd.load(); }
void User::setMainHwnd(HWND hwnd) { user_data_->main_hwnd.store(hwnd); }
HWND User::getMainHwnd() const { return user_data_->main_hwnd.load(); }

// Text getters return copies taken under text_mutex, so the caller's string stays valid after the
// lock is released and is not changed by a later setter.
void User::SetGroup(const std::wstring& group) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->group = group;
}
std::wstring User::GetGroup() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->group;
}
void User::SetUsername(const std::wstring& username) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->username = username;
}
std::wstring User::GetUsername() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->username;
}
void User::SetPwd(const std::wstring& pwd) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->pwd = pwd;
}
std::wstring User::GetPwd() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->pwd;
}

void User::SetNTPTime(std::int64_t time) { user_data_->ntp_time.store(time); }
std::int64_t User::GetNTPTime() const { return user_data_->ntp_time.load(); }
void User::SetIsVisitNet(bool visit) { user_data_->is_visit_net.store(visit); }
bool User::GetIsVisitNet() const { return user_data_->is_visit_net.load(); }
void User::setIsUpdate(int update) { user_data_->is_update.store(update); }
int User::getIsUpdate() const { return user_data_->is_update.load(); }

void User::SetLocalVer(const std::string& ver) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->local_ver = ver;
}
std::string User::GetLocalVer() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->local_ver;
}

#if ZELT_SERVER_LIB

void User::setAuthUsers(std::vector<AuthUserInfo> users) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->auth_users = std::move(users);
}
std::vector<User::AuthUserInfo> User::getAuthUsers() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->auth_users;
}

#else

// Only the pointer vector is replaced, copied or cleared; the records it points to are never
// copied or freed here.
void User::SetAppList(std::vector<AppInfoMeta*> apps) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->app_list = std::move(apps);
}
std::vector<User::AppInfoMeta*> User::GetAppList() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->app_list;
}
void User::ClearAppList() {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->app_list.clear();
}
void User::setNowRemotePort(const std::wstring& port) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->now_remote_port = port;
}
std::wstring User::getNowRemotePort() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->now_remote_port;
}
void User::setNowPeerID(const std::wstring& peer_id) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->now_peer_id = peer_id;
}
std::wstring User::getNowPeerID() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->now_peer_id;
}
void User::setNowOpenAppName(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  user_data_->now_open_app_name = name;
}
std::wstring User::getNowOpenAppName() const {
  std::lock_guard<std::mutex> lock(user_data_->text_mutex);
  return user_data_->now_open_app_name;
}
void User::setNowRemotePID(DWORD pid) { user_data_->now_remote_pid.store(pid); }
DWORD User::getNowRemotePID() const { return user_data_->now_remote_pid.load(); }
void User::setNowClientPort(int port) { user_data_->now_client_port.store(port); }
int User::getNowClientPort() const { return user_data_->now_client_port.load(); }

// ---- connection cache ----

bool User::getTunnelConnInfo(std::int64_t id, TunnelInfo& info) {
  return user_data_->tunnel_cache.Get(id, info);
}
bool User::updateTunnelConnType(std::int64_t id, int conn_type, int pair_index) {
  return user_data_->tunnel_cache.SetPairType(id, conn_type, pair_index);
}
bool User::updateTunnelConnType2(std::int64_t id, int conn_type, int server_port, int client_port) {
  return user_data_->tunnel_cache.SetTypeByPorts(id, conn_type, server_port, client_port);
}
zelt::store::TunnelCache& User::tunnel_cache() { return user_data_->tunnel_cache; }

#endif

// ---- background operations ----

void User::CloseSoftware(HWND hwnd, int value) {
  // args lives on this frame; the shared flag marks when the worker has finished copying it.
  CloseArgs args{hwnd, value, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::CloseSoftwareProc,
                           &args);
}

void User::CloseSoftwareProc(void* arg) {
  CloseArgs args = zelt::common::TakeArgs<CloseArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  // PostMessageW only queues the close, so the worker does not wait for the window.
  PostMessageW(args.hwnd, WM_CLOSE, CLOSE_BY_SOFTWARE, static_cast<LPARAM>(args.value));
}

void User::GetNtpTimeFromNet(HWND hwnd) {
  WindowArgs args{hwnd, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::GetNtpTimeFromNetProc,
                           &args);
}

void User::GetNtpTimeFromNetProc(void* arg) {
  WindowArgs args = zelt::common::TakeArgs<WindowArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  // now starts at 0, so a failed Get_time_t or a non-positive time ends the worker with no message
  // and the stored time unchanged.
  std::int64_t now = 0;
  Get_time_t(now);
  if (now <= 0) return;
  // Stored before the message, so the window's handler can read the new time with GetNTPTime.
  args.self->SetNTPTime(now);
  SendMessageW(args.hwnd, WM_NTP_TIME_READY, 0, 0);
}

// Same steps as the worker, run on the caller's thread with no message: a time of 0 returns false
// and leaves ntp_time as it was.
bool User::api_getNtpTimeFromNet() {
  std::int64_t now = 0;
  Get_time_t(now);
  if (now <= 0) return false;
  SetNTPTime(now);
  return true;
}
