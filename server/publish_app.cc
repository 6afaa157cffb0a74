// Publishing one application: configuration file and allow-list entry, then the upload that
// records it and sends its icon.
#include "common/library_constants.h"
#include "common/worker_handoff.h"
#include "server/publish_api.h"
#include "session/user.h"

namespace {

struct CreateAppArgs {
  HWND hwnd;
  std::wstring target;
  std::wstring app_name;
  User* self;
};

}  // namespace

void User::CreateApp(HWND hwnd, const std::wstring& target, const std::wstring& app_name) {
  CreateAppArgs args{hwnd, target, app_name, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::CreateAppProc, &args);
}

void User::CreateAppProc(void* arg) {
  auto args = zelt::common::TakeArgs<CreateAppArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  int result = args.self->api_createApp(args.hwnd, args.target, args.app_name);
  SendMessageW(args.hwnd, WM_CREATE_APP_RESULT, static_cast<WPARAM>(result), 0);
}

int User::api_createApp(HWND, const std::wstring& target, const std::wstring& app_name) {
  std::wstring path;
  if (!CreateRDPConfig(target, app_name, path)) return -1;
  if (!UploadRDPConfig(path)) return -2;
  return 0;
}
