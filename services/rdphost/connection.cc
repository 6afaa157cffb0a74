#include "services/rdphost/connection.h"

#include <freerdp/channels/wtsvc.h>
#include <freerdp/crypto/certificate.h>
#include <freerdp/crypto/privatekey.h>
#include <freerdp/freerdp.h>
#include <freerdp/input.h>
#include <freerdp/peer.h>
#include <freerdp/settings.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winpr/synch.h>
#include <winpr/wtsapi.h>

#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "services/rdphost/app_launch.h"
#include "services/rdphost/rail_pdu.h"
#include "services/rdphost/x_view.h"

namespace zelt::rdphost {
namespace {

constexpr uint16_t kKeyRelease = 0x8000, kKeyExtended = 0x0100;
constexpr uint32_t kServerBuild = 7600;  // the build number Windows 7 announces

class Connection;

struct PeerContext {
  rdpContext base;
  Connection* self;
};

Connection* Of(rdpContext* context) { return reinterpret_cast<PeerContext*>(context)->self; }

class Connection : public ViewSink {
 public:
  Connection(int fd, std::string address, HostContext* host, ConnectionState* state)
      : fd_(fd), address_(std::move(address)), host_(host), state_(state) {}
  ~Connection() override;
  void Run();

  // ViewSink, called from Pump on this thread.
  void WindowChanged(const WindowState& window, bool is_new) override;
  void WindowGone(uint32_t id) override;
  void WindowIcon(uint32_t id, uint32_t width, uint32_t height,
                  const std::vector<uint32_t>& argb) override;
  void Pixels(const Rect& where, const uint8_t* data, size_t stride) override;

 private:
  static BOOL OnPostConnect(freerdp_peer* peer);
  static BOOL OnActivate(freerdp_peer* peer);
  static BOOL OnReceiveChannelData(freerdp_peer* peer, UINT16 channel, const BYTE* data,
                                   size_t size, UINT32 flags, size_t total);
  static BOOL OnKeyboard(rdpInput* input, UINT16 flags, UINT8 code);
  static BOOL OnUnicode(rdpInput* input, UINT16 flags, UINT16 code);
  static BOOL OnMouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y);
  static BOOL OnSynchronize(rdpInput* input, UINT32 flags);
  static BOOL OnRefreshRect(rdpContext* context, BYTE count, const RECTANGLE_16* areas);
  static BOOL OnSuppressOutput(rdpContext* context, BYTE allow, const RECTANGLE_16* area);

  void Log(const std::string& text) { host_->log(address_ + " " + text); }
  // With --verbose: how long after the connection's start each step of the way to the first
  // window ended, to see where a slow start goes.
  void Phase(const char* what) {
    if (!host_->options.verbose) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started_)
                  .count();
    Log(std::string("phase ") + what + " at " + std::to_string(ms) + " ms");
  }
  bool Setup();
  bool Login();
  bool OpenRail();
  bool ReadRail();
  bool HandleOrder(const RailOrder& order);
  bool Exec(const RailOrder& order);
  bool SendRail(const std::vector<uint8_t>& pdu);
  bool LifetimeOver();
  void EndProgram();
  Rect Desktop() const;

  int fd_;
  std::string address_;
  HostContext* host_;
  ConnectionState* state_;
  freerdp_peer* peer_ = nullptr;
  HANDLE vcm_ = nullptr;
  HANDLE rail_ = nullptr;
  HANDLE x_event_ = nullptr;
  psPeerReceiveChannelData library_receive_ = nullptr;
  std::map<UINT16, size_t> channel_bytes_;  // reassembled so far, per channel
  bool activated_ = false;
  bool logged_in_ = false;
  bool rail_ready_ = false;
  bool exec_done_ = false;
  bool failed_ = false;
  std::chrono::steady_clock::time_point failed_at_;
  std::string user_;
  std::shared_ptr<UserSession> session_;
  std::unique_ptr<XView> view_;
  std::unique_ptr<UpdateSink> sink_;
  bool orders_ok_ = false;
  std::string orders_why_;
  RailReader reader_;
  pid_t program_ = -1;
  bool program_exited_ = false;
  std::chrono::steady_clock::time_point last_window_seen_;
  bool first_window_ = false, first_pixels_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

Connection::~Connection() {
  EndProgram();
  view_.reset();
  sink_.reset();
  if (rail_) WTSVirtualChannelClose(rail_);
  if (x_event_) CloseHandle(x_event_);
  if (peer_) {
    if (vcm_) WTSCloseServer(vcm_);
    peer_->Disconnect(peer_);
    freerdp_peer_context_free(peer_);
    freerdp_peer_free(peer_);
  }
}

void Connection::EndProgram() {
  if (program_ <= 0) return;
  pid_t program = program_;
  program_ = -1;
  auto session = session_;  // the X server stays up until the program is gone
  auto grace = host_->options.grace;
  if (grace.count() == 0 || program_exited_) {
    EndProcessGroup(program, 2000);
    return;
  }
  std::thread([program, session, grace] {
    std::this_thread::sleep_for(grace);
    EndProcessGroup(program, 2000);
  }).detach();
}

Rect Connection::Desktop() const {
  rdpSettings* s = peer_->context->settings;
  return {0, 0, static_cast<int>(freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth)),
          static_cast<int>(freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight))};
}

bool Connection::Setup() {
  peer_ = freerdp_peer_new(fd_);
  if (!peer_) {
    close(fd_);
    return false;
  }
  peer_->ContextSize = sizeof(PeerContext);
  if (!freerdp_peer_context_new(peer_)) return false;
  reinterpret_cast<PeerContext*>(peer_->context)->self = this;
  rdpSettings* s = peer_->context->settings;
  rdpCertificate* cert = freerdp_certificate_new_from_file(host_->options.certificate_file.c_str());
  rdpPrivateKey* key = freerdp_key_new_from_file(host_->options.key_file.c_str());
  if (!cert || !key) {
    if (cert) freerdp_certificate_free(cert);
    if (key) freerdp_key_free(key);
    Log("cannot load the TLS certificate or key");
    return false;
  }
  // The settings own them from here.
  bool ok = freerdp_settings_set_pointer_len(s, FreeRDP_RdpServerCertificate, cert, 1) &&
            freerdp_settings_set_pointer_len(s, FreeRDP_RdpServerRsaKey, key, 1) &&
            // TLS only: the password then arrives in the logon info, where PAM checks it.
            freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE) &&
            freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, FALSE) &&
            freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE) &&
            freerdp_settings_set_bool(s, FreeRDP_RemoteApplicationMode, TRUE) &&
            freerdp_settings_set_uint32(s, FreeRDP_RemoteApplicationSupportLevel,
                                        RAIL_LEVEL_SUPPORTED | RAIL_LEVEL_DOCKED_LANGBAR_SUPPORTED |
                                            RAIL_LEVEL_SHELL_INTEGRATION_SUPPORTED) &&
            // Window orders with the extended set; clients hide windows at any other level.
            freerdp_settings_set_uint32(s, FreeRDP_RemoteWndSupportLevel, 2) &&
            freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32) &&
            freerdp_settings_set_bool(s, FreeRDP_SurfaceCommandsEnabled, TRUE) &&
            freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, FALSE) &&
            freerdp_settings_set_bool(s, FreeRDP_RefreshRect, TRUE) &&
            freerdp_settings_set_bool(s, FreeRDP_SuppressOutput, TRUE);
  if (!ok) return false;
  peer_->PostConnect = OnPostConnect;
  peer_->Activate = OnActivate;
  rdpInput* input = peer_->context->input;
  input->KeyboardEvent = OnKeyboard;
  input->UnicodeKeyboardEvent = OnUnicode;
  input->MouseEvent = OnMouse;
  input->ExtendedMouseEvent = OnMouse;
  input->SynchronizeEvent = OnSynchronize;
  peer_->context->update->RefreshRect = OnRefreshRect;
  peer_->context->update->SuppressOutput = OnSuppressOutput;
  if (!peer_->Initialize(peer_)) return false;
  vcm_ = WTSOpenServerA(reinterpret_cast<LPSTR>(peer_->context));
  if (!vcm_ || vcm_ == INVALID_HANDLE_VALUE) return false;
  // Every channel message passes our size check before the library buffers it.
  library_receive_ = peer_->ReceiveChannelData;
  peer_->ReceiveChannelData = OnReceiveChannelData;
  return true;
}

BOOL Connection::OnReceiveChannelData(freerdp_peer* peer, UINT16 channel, const BYTE* data,
                                      size_t size, UINT32 flags, size_t total) {
  Connection* self = Of(peer->context);
  size_t limit = self->host_->options.max_channel_bytes;
  size_t& so_far = self->channel_bytes_[channel];
  if (flags & CHANNEL_FLAG_FIRST) so_far = 0;
  so_far += size;
  if (total > limit || so_far > limit) {
    self->Log("channel message over " + std::to_string(limit) + " bytes; closing");
    return FALSE;
  }
  if (flags & CHANNEL_FLAG_LAST) so_far = 0;
  return self->library_receive_ ? self->library_receive_(peer, channel, data, size, flags, total)
                                : TRUE;
}

bool Connection::Login() {
  Phase("TLS and logon info");
  rdpSettings* s = peer_->context->settings;
  const char* user = freerdp_settings_get_string(s, FreeRDP_Username);
  const char* password = freerdp_settings_get_string(s, FreeRDP_Password);
  user_ = user ? user : "";
  std::string shown = user_.substr(0, 64);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (!freerdp_settings_get_bool(s, FreeRDP_RemoteApplicationMode)) {
    Log("refused " + shown + ": only RemoteApp connections are served");
    return false;
  }
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(host_->throttle_mutex);
    host_->throttle.Sweep(now);
    if (host_->throttle.Wait(user_, address_, now).count() > 0) {
      Log("login refused for " + shown + ": too many failures, throttled");
      return false;
    }
  }
  auto fail = [&](const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(host_->throttle_mutex);
      host_->throttle.Failure(user_, address_, std::chrono::steady_clock::now());
    }
    Log("login refused for " + shown + ": " + why);
    std::this_thread::sleep_for(host_->options.login_failure_delay);
    return false;
  };
  Account account;
  if (user_.empty() || !password || !*password) return fail("no user name or password");
  if (user_.size() > 256 || std::string(password).size() > 512) return fail("oversized logon");
  auto pam = std::make_unique<PamLogin>();
  std::string why;
  if (!pam->Authenticate(host_->options.pam_service, user_, password, address_, &why)) {
    return fail(why);
  }
  Phase("PAM");
  if (!LookUpAccount(user_, &account)) return fail("no such account");
  if (account.uid == 0) return fail("root is never served");
  {
    std::lock_guard<std::mutex> lock(host_->throttle_mutex);
    host_->throttle.Success(user_, address_, std::chrono::steady_clock::now());
  }
  session_ = host_->sessions.Join(account, std::move(pam), &why);
  if (!session_) return fail("session refused: " + why);
  Rect desk = Desktop();
  if (!session_->EnsureDisplay(desk.width, desk.height, &why)) {
    Log("no X server for " + shown + ": " + why);
    return false;
  }
  Phase("X server ready");
  view_ = std::make_unique<XView>();
  if (!view_->Open(session_->display(), session_->cookie(), account.uid, &why)) {
    Log("cannot use the X server of " + shown + ": " + why);
    return false;
  }
  view_->SetDesktop(desk.width, desk.height);
  x_event_ = CreateFileDescriptorEventA(nullptr, FALSE, FALSE, view_->fd(), WINPR_FD_READ);
  logged_in_ = true;
  Log("login of " + shown + " on display " + session_->display());
  return true;
}

BOOL Connection::OnPostConnect(freerdp_peer* peer) { return Of(peer->context)->Login(); }

BOOL Connection::OnActivate(freerdp_peer* peer) {
  Connection* self = Of(peer->context);
  if (!self->logged_in_) return FALSE;
  if (!self->sink_) {
    self->sink_ = std::make_unique<UpdateSink>(peer->context, self->host_->options.codec);
    self->orders_ok_ = self->sink_->ProbeWindowOrders(&self->orders_why_);
    if (!self->orders_ok_) self->Log("no RemoteApp windows: " + self->orders_why_);
  }
  self->activated_ = true;
  self->state_->logged_in = true;
  self->Phase("activated");
  return TRUE;
}

BOOL Connection::OnKeyboard(rdpInput* input, UINT16 flags, UINT8 code) {
  Connection* self = Of(input->context);
  if (self->view_ && self->exec_done_) {
    self->view_->Key(code, flags & kKeyExtended, !(flags & kKeyRelease));
  }
  return TRUE;
}

BOOL Connection::OnUnicode(rdpInput* input, UINT16 flags, UINT16 code) {
  Connection* self = Of(input->context);
  if (self->view_ && self->exec_done_) self->view_->Unicode(code, !(flags & kKeyRelease));
  return TRUE;
}

BOOL Connection::OnMouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y) {
  Connection* self = Of(input->context);
  if (self->view_ && self->exec_done_) self->view_->Mouse(flags, x, y);
  return TRUE;
}

BOOL Connection::OnSynchronize(rdpInput*, UINT32) { return TRUE; }

BOOL Connection::OnRefreshRect(rdpContext* context, BYTE, const RECTANGLE_16*) {
  Connection* self = Of(context);
  if (self->view_ && self->orders_ok_) self->view_->Refresh(self);
  return TRUE;
}

BOOL Connection::OnSuppressOutput(rdpContext*, BYTE, const RECTANGLE_16*) { return TRUE; }

bool Connection::SendRail(const std::vector<uint8_t>& pdu) {
  ULONG written = 0;
  return WTSVirtualChannelWrite(rail_, reinterpret_cast<PCHAR>(const_cast<uint8_t*>(pdu.data())),
                                static_cast<ULONG>(pdu.size()), &written) &&
         written == pdu.size();
}

bool Connection::OpenRail() {
  rail_ = WTSVirtualChannelOpen(vcm_, WTS_CURRENT_SESSION, "rail");
  if (!rail_) {
    Log("cannot open the RemoteApp channel");
    return false;
  }
  rail_ready_ = true;
  Phase("RemoteApp channel joined");
  return SendRail(EncodeHandshake(kServerBuild));
}

bool Connection::ReadRail() {
  uint8_t buf[4096];
  for (int round = 0; round < 64; ++round) {
    ULONG got = 0;
    if (!WTSVirtualChannelRead(rail_, 0, reinterpret_cast<PCHAR>(buf), sizeof buf, &got)) {
      return GetLastError() == ERROR_NO_DATA;
    }
    if (got == 0) return true;
    if (!reader_.Feed(buf, got)) {
      Log("RemoteApp channel floods the host; closing");
      return false;
    }
    RailOrder order;
    std::string why;
    for (;;) {
      auto next = reader_.Take(&order, &why);
      if (next == RailReader::Next::kNeedMore) break;
      if (next == RailReader::Next::kBad) {
        Log("bad RemoteApp order: " + why + "; closing");
        return false;
      }
      if (!HandleOrder(order)) return false;
    }
  }
  return true;
}

bool Connection::Exec(const RailOrder& order) {
  if (exec_done_) {
    // One program per connection; a second exec is answered, not run.
    return SendRail(
        EncodeExecResult(static_cast<uint16_t>(order.value), kExecFail, 0, order.program));
  }
  LaunchPlan plan = PlanLaunch(order.program, order.arguments, host_->options.drives);
  std::string alias = plan.alias.empty() ? "\"" + order.program.substr(0, 80) + "\"" : plan.alias;
  uint16_t result = plan.result;
  std::string why = plan.why;
  if (result == kExecOk && !orders_ok_) {
    result = kExecFail;
    why = orders_why_;
  }
  if (result == kExecOk) {
    view_->SetProgram(-1);
    program_ = session_->Spawn(plan, &why);
    if (program_ <= 0) {
      result = kExecFail;
    } else {
      view_->SetProgram(program_);
      exec_done_ = true;
      Phase("program started");
      last_window_seen_ = std::chrono::steady_clock::now();
      Log("started " + alias + " (" + plan.program + ") as pid " + std::to_string(program_) +
          " for " + user_);
    }
  }
  if (result != kExecOk) Log("exec of " + alias + " refused: " + why);
  bool sent =
      SendRail(EncodeExecResult(static_cast<uint16_t>(order.value), result, 0, order.program));
  if (result != kExecOk) {
    failed_ = true;  // the client ends by itself once it has the answer
    failed_at_ = std::chrono::steady_clock::now();
  }
  return sent;
}

bool Connection::HandleOrder(const RailOrder& order) {
  if (host_->options.verbose) Log("RemoteApp order " + std::to_string(order.type));
  switch (order.type) {
    case kRailExec:
      return Exec(order);
    case kRailActivate:
      if (view_ && order.enabled) view_->Activate(order.window_id);
      return true;
    case kRailSyscommand:
      if (view_) view_->SysCommand(order.window_id, order.command, this);
      return true;
    case kRailWindowMove:
      if (view_) view_->Move(order.window_id, order.left, order.top, order.right, order.bottom);
      return true;
    default:
      return true;  // handshake, status, system parameters, language bar: nothing to do
  }
}

void Connection::WindowChanged(const WindowState& window, bool is_new) {
  if (is_new && !first_window_) first_window_ = true, Phase("first window mapped");
  if (is_new && host_->options.verbose) {
    char text[128];
    std::snprintf(text, sizeof text, "window 0x%x owner 0x%x style 0x%08x ex 0x%08x", window.id,
                  window.owner, window.style, window.ex_style);
    Log(text);
  }
  if (sink_ && orders_ok_) sink_->Window(window, is_new);
}

void Connection::WindowGone(uint32_t id) {
  if (sink_ && orders_ok_) sink_->Delete(id);
  last_window_seen_ = std::chrono::steady_clock::now();
}

void Connection::WindowIcon(uint32_t id, uint32_t width, uint32_t height,
                            const std::vector<uint32_t>& argb) {
  if (sink_ && orders_ok_) sink_->Icon(id, width, height, argb);
}

void Connection::Pixels(const Rect& where, const uint8_t* data, size_t stride) {
  if (sink_) sink_->Pixels(where, data, stride, Desktop());
  if (!first_pixels_) first_pixels_ = true, Phase("first pixels sent");
}

bool Connection::LifetimeOver() {
  if (!exec_done_) return false;
  if (program_ > 0 && !program_exited_) {
    int status = 0;
    if (waitpid(program_, &status, WNOHANG) == program_) {
      program_exited_ = true;
      Log("program of " + user_ + " exited; closing");
      return true;
    }
  }
  auto now = std::chrono::steady_clock::now();
  if (view_->window_count() > 0) {
    last_window_seen_ = now;
    return false;
  }
  if (view_->had_windows() && now - last_window_seen_ > host_->options.window_settle) {
    Log("last window of " + user_ + " closed; closing");
    return true;
  }
  return false;
}

void Connection::Run() {
  if (!Setup()) {
    Log("connection set-up failed");
    return;
  }
  while (true) {
    HANDLE handles[40];
    DWORD count = peer_->GetEventHandles(peer_, handles, 32);
    if (count == 0) break;
    handles[count++] = WTSVirtualChannelManagerGetEventHandle(vcm_);
    if (x_event_) handles[count++] = x_event_;
    // Xlib may already hold events it read while answering a request; their socket is quiet.
    DWORD wait_ms = !view_ ? 200 : view_->HasQueuedEvents() ? 0 : 10;
    if (WaitForMultipleObjects(count, handles, FALSE, wait_ms) == WAIT_FAILED) break;
    if (!peer_->CheckFileDescriptor(peer_)) break;
    if (!WTSVirtualChannelManagerCheckFileDescriptor(vcm_)) break;
    if (!activated_) {
      if (std::chrono::steady_clock::now() - started_ > host_->options.login_timeout) {
        Log("no login within the deadline; closing");
        break;
      }
      continue;
    }
    if (!rail_ready_ && WTSVirtualChannelManagerIsChannelJoined(vcm_, "rail")) {
      if (!OpenRail()) break;
    }
    if (rail_ && !ReadRail()) break;
    if (view_) view_->Pump(this);
    if (failed_ && std::chrono::steady_clock::now() - failed_at_ > std::chrono::seconds(5)) {
      Log("client stayed after a refused exec; closing");
      break;
    }
    if (LifetimeOver()) break;
  }
  if (peer_ && peer_->context) peer_->Close(peer_);
}

}  // namespace

void RunConnection(int fd, const std::string& address, HostContext* host, ConnectionState* state) {
  Connection connection(fd, address, host, state);
  connection.Run();
}

}  // namespace zelt::rdphost
