// SettingPeerForward: echoes a forwarding-setting change back to the window. The setting
// itself lives in config.ini ("PeerForward") and reaches the engine file on the next start.
#include "common/library_constants.h"
#include "common/worker_handoff.h"
#include "session/user.h"

namespace {

struct PeerForwardArgs {
  HWND hwnd;
  int value;
  User* self;
};

}  // namespace

#if ZELT_SERVER_LIB
void User::SettingPeerForward(HWND hwnd) {
  PeerForwardArgs args{hwnd, 0, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::SettingPeerForwardProc,
                           &args);
}
#else
void User::SettingPeerForward(HWND hwnd, int value) {
  PeerForwardArgs args{hwnd, value, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::SettingPeerForwardProc,
                           &args);
}
#endif

void User::SettingPeerForwardProc(void* arg) {
  auto args = zelt::common::TakeArgs<PeerForwardArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  SendMessageW(args.hwnd, WM_PEER_FORWARD_RESULT, static_cast<WPARAM>(args.value), 0);
}
