// The client's cached data: the thumbnail folder in the temporary folder and the log folder,
// measured or deleted on a worker.
#include <cstdint>

#include "common/files.h"
#include "common/library_constants.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/window_message.h"
#include "session/user.h"

namespace {

struct TmpDataArgs {
  HWND hwnd;
  int operation;
  User* self;
};

}  // namespace

void User::SearchTmpFile(HWND hwnd) {
  TmpDataArgs args{hwnd, 0, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::SearchTmpFileProc,
                           &args);
}

void User::SearchTmpFileProc(void* arg) {
  zelt::common::TakeArgs<TmpDataArgs>(arg, m_bArgReceived);
}

void User::GetOrClearTmpData(HWND hwnd, int operation) {
  TmpDataArgs args{hwnd, operation, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::GetOrClearTmpDataProc,
                           &args);
}

void User::GetOrClearTmpDataProc(void* arg) {
  TmpDataArgs args = zelt::common::TakeArgs<TmpDataArgs>(arg, m_bArgReceived);
  args.self->api_getOrClearTmpData(args.hwnd, args.operation);
}

void User::api_getOrClearTmpData(HWND hwnd, int operation) {
  const std::wstring thumbnails = temp_path() + L"ZELT-RDS/Thumbnail";
  const std::wstring logs = s2ws(app_data_path()) + L"/ZELT-RDS/Log";
  if (!FolderExists(thumbnails)) return;
  if (operation == 1) {
    // Each size is cut to 32 bits before the sum, and the sum wraps at 2^32.
    auto total = static_cast<std::uint32_t>(GetFolderSize(thumbnails.c_str())) +
                 static_cast<std::uint32_t>(GetFolderSize(logs.c_str()));
    SendMessageW(hwnd, WM_TMP_DATA_SIZE, static_cast<WPARAM>(static_cast<std::uint32_t>(total)), 0);
  } else if (operation == 2) {
    int removed = DeleteFolder(thumbnails);
    DeleteFolder(logs);
    SendMessageW(hwnd, WM_TMP_DATA_CLEARED, static_cast<WPARAM>(removed), 0);
  }
}
