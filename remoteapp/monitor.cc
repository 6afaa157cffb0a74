// The remote application monitor: it points the configuration file at the tunnel's local port,
// starts the Remote Desktop client on it with the password on its standard input, and watches
// the client and its RemoteApp windows until the application ends.
#include "remoteapp/monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/library_constants.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/proc_table.h"
#include "platform/process.h"
#include "platform/window_message.h"
#include "remoteapp/process_helpers.h"
#include "remoteapp/rdp_client.h"
#include "remoteapp/rdp_config.h"
#include "session/user.h"
#include "store/store_config.h"

namespace fs = std::filesystem;

namespace zelt::remoteapp {
namespace {

// How long the hand-over from the started client to its successor may take.
constexpr std::chrono::milliseconds kHandOverWait{3000};

// The file's bytes as text mode reads them; false when it cannot be read or is too big.
bool ReadTextMode(const std::wstring& path, std::string* content) {
  std::ifstream in(FsName(path), std::ios::binary);
  if (!in) return false;
  std::string bytes;
  bytes.resize(kMaxRdpFileBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxRdpFileBytes) return false;
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  content->clear();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    *content += bytes[i];
  }
  return true;
}

}  // namespace

std::string RewriteServerPort(const std::string& content, int port) {
  const std::string key = "\nserver port:i:";
  const std::string value = std::to_string(port);
  size_t at = content.find(key);
  if (at == std::string::npos) return content + key + value + "\n";
  std::string rest = content.substr(at + key.size());
  size_t line_end = rest.find('\n');
  std::string tail = line_end == std::string::npos ? "" : rest.substr(line_end + 1);
  return content.substr(0, at) + key + value + "\n" + tail;
}

bool PointRdpFileAtPort(const std::wstring& path, int port) {
  std::string content;
  if (!ReadTextMode(path, &content) || content.empty()) return false;
  std::string rewritten = RewriteServerPort(content, port);
  std::string crlf;
  for (char c : rewritten) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // One rename replaces the file: it is never missing, not even for a moment.
  return ReplaceFile(path, ".new", crlf);
}

std::string ReadRdpPassword(const std::wstring& path) {
  std::string content;
  if (!ReadTextMode(path, &content)) return "";
  const std::string key = kPasswordLine;
  size_t at = 0;
  if (content.compare(0, key.size(), key) != 0) {
    at = content.find("\n" + key);
    if (at == std::string::npos) return "";
    ++at;
  }
  std::string value = content.substr(at + key.size());
  value = value.substr(0, value.find('\n'));
  std::string password;
  if (!DecryptRDPPassword(value, &password)) return "";
  return password;
}

}  // namespace zelt::remoteapp

namespace {

struct MonitorArgs {
  HWND hwnd;
  bool flag;
  std::wstring text;
  std::wstring rdp_path;
  User* self;
};

void Report(const MonitorArgs& args, int state) {
  SendMessageW(args.hwnd, WM_REMOTE_APP_STATE, static_cast<WPARAM>(state),
               reinterpret_cast<LPARAM>(args.text.c_str()));
}

bool Contains(const std::vector<DWORD>& ids, DWORD id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Wipes a secret from memory before it is freed.
void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace

void User::MonitorRemoteApp(HWND hwnd, std::wstring text, std::wstring rdp_path, bool flag) {
  MonitorArgs args{hwnd, flag, std::move(text), std::move(rdp_path), this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_, &User::MonitorRemoteAppProc,
                           &args);
}

void User::MonitorRemoteAppProc(void* arg) {
  namespace ra = zelt::remoteapp;
  MonitorArgs args = zelt::common::TakeArgs<MonitorArgs>(arg, m_bArgReceived);
  User* self = args.self;
  ra::PointRdpFileAtPort(args.rdp_path, self->getNowClientPort());

  const std::vector<DWORD> before = GetAllMstscProcessIds();
  // The password reaches the client on its standard input only.
  std::string input = ra::ReadRdpPassword(args.rdp_path);
  input += "\n";
  // The server the tunnel leads to: its ID and group.
  const std::wstring peer = self->getNowPeerID();
  const std::string server = peer.empty() ? "" : ws2s(peer) + "@" + ws2s(self->GetGroup());
  int started = zelt::platform::StartProcessWithInput(
      ra::RdpClientCommandLine(ra::FsName(args.rdp_path), server), input);
  Wipe(input);
  if (started <= 0) {
    Report(args, -1);
    return;
  }
  // The client keeps the session itself unless it hands over: closing the application ends it.
  const auto client = static_cast<DWORD>(started);
  self->setNowRemotePID(client);
  Report(args, 0);
  zelt::platform::WaitProcess(started);
  DWORD expected = client;
  self->user_data_->now_remote_pid.compare_exchange_strong(expected, 0);

  // A session that is going away waits for no successor.
  const std::vector<DWORD> after = zelt::common::SleepUnlessStopped(ra::kHandOverWait)
                                       ? GetAllMstscProcessIds()
                                       : std::vector<DWORD>{};
  bool handed_over = false;
  for (DWORD id : after) {
    zelt::store::DebugOutput("====== now remote id: " + std::to_string(id) + ", parent_pid: " +
                             std::to_string(GetParentProcessId(id)) + " ======= \n\n");
    if (Contains(before, id)) continue;
    if (!ra::FindRemoteAppWindows().OwnedBy(id)) continue;
    self->setNowRemotePID(id);
    if (zelt::platform::WaitForProcessEnd(id) == 0) continue;
    handed_over = true;
    // The id is stale now; a later "end the application" must not hit a recycled one.
    expected = id;
    self->user_data_->now_remote_pid.compare_exchange_strong(expected, 0);
    if (!ra::FindRemoteAppWindows().Any()) Report(args, 1);
  }
  // No successor (FreeRDP keeps the session in the started process): its end is the end.
  if (!handed_over && !ra::FindRemoteAppWindows().Any()) Report(args, 1);
}
