#include "remoteapp/process_helpers.h"

#include <cstdio>

#include "common/text.h"
#include "platform/proc_table.h"
#include "platform/process.h"
#include "platform/user_sessions.h"

namespace {

using zelt::platform::ProcessFacts;

// The account name Windows gives the all-powerful account.
constexpr const char* kSystemAccount = "SYSTEM";

std::vector<ProcessFacts> ProcessesNamed(const wchar_t* name) {
  std::vector<ProcessFacts> all, named;
  if (name == nullptr || !zelt::platform::ListProcesses(&all)) return named;
  const std::string wanted = ws2s(name);
  for (ProcessFacts& p : all) {
    if (zelt::platform::SameExeName(p.exe_name, wanted)) named.push_back(std::move(p));
  }
  return named;
}

// The session states and what GetActiveUserStatus gives and writes for each.
const struct {
  zelt::platform::SessionState state;
  int result;
  const wchar_t* text;
} kStates[] = {{zelt::platform::SessionState::kActive, 1, L"活动"},
               {zelt::platform::SessionState::kConnected, 2, L"已连接"},
               {zelt::platform::SessionState::kIdle, 3, L"空闲"},
               {zelt::platform::SessionState::kDisconnected, 4, L"已断开"}};

bool ListSessions(std::vector<zelt::platform::UserSession>* sessions) {
  int error = 0;
  if (zelt::platform::ListUserSessions(sessions, &error)) return true;
  std::fprintf(stderr, "%s%d\n", ws2s(L"枚举会话失败，错误代码: ").c_str(), error);
  return false;
}

}  // namespace

int IsProcessRunning(const wchar_t* name) { return ProcessesNamed(name).empty() ? 0 : 1; }

int IsApp(const wchar_t* name) {
  std::vector<std::string> accounts;
  for (const ProcessFacts& p : ProcessesNamed(name)) {
    std::uint32_t uid = 0;
    std::string account;
    if (!zelt::platform::ReadProcessOwner(p.pid, &uid, &account)) return 0;
    accounts.push_back(uid == 0 ? kSystemAccount : account);
  }
  for (const std::string& account : accounts) {
    if (account != kSystemAccount) return 1;
  }
  return 0;
}

int StartThirtySoft(std::wstring& path) {
  return zelt::platform::StartDetachedProcess({ws2s(path)}) ? 1 : 0;
}

int StopThirtySoft(const wchar_t* name) {
  std::vector<ProcessFacts> named = ProcessesNamed(name);
  if (named.empty()) return 0;
  // The name is checked again right before the kill, so a recycled id is never hit.
  return zelt::platform::SignalProcessIfNamed(named.front().pid, named.front().exe_name) ? 1 : 0;
}

int GetActiveUserStatus(const std::wstring& user) {
  std::vector<zelt::platform::UserSession> sessions;
  if (!ListSessions(&sessions)) return -1;
  for (const auto& session : sessions) {
    if (s2ws(session.user) != user) continue;
    int result = 0;
    const wchar_t* text = L"未知";
    for (const auto& known : kStates) {
      if (known.state != session.state) continue;
      result = known.result;
      text = known.text;
    }
    std::fputs(ws2s(text).c_str(), stdout);
    std::fflush(stdout);
    return result;
  }
  return -1;
}

bool LogoffUserSession(const std::wstring& user, bool log_off) {
  std::vector<zelt::platform::UserSession> sessions;
  if (!ListSessions(&sessions)) return false;
  for (const auto& session : sessions) {
    if (session.user.empty() || s2ws(session.user) != user) continue;
    if (zelt::platform::EndUserSession(session, log_off)) return true;
  }
  return false;
}
