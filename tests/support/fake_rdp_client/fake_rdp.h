// Reading what the fake Remote Desktop client (zelt-fake-rdp, built with the tests into
// ZELT_BIN_DIR) recorded. Point the client setting of the code under test at
// FakeRdpClientPath(), and set in this process's environment before it starts the client:
//   ZELT_FAKE_RDP_RECORD       a folder; each run writes run-<pid>.txt there
//   ZELT_FAKE_RDP_MODE         "handover" (default): a child of the same program shows the
//                              window and the started process exits at once, as the Windows
//                              client does; "keep": the started process shows the window itself
//                              (as FreeRDP does); "exit": no window at all
//   ZELT_FAKE_RDP_EXIT         exit code of the started process (default 0)
//   ZELT_FAKE_RDP_TITLE        window title (default "RemoteApp"); ZELT_FAKE_RDP_CLASS its class
//   ZELT_FAKE_RDP_LIFETIME_MS  the window's process ends after this (default 60000), or when
//                              killed, or when the display goes away
// The window carries _NET_WM_PID. Run it under the display of an XvfbDisplay.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace zelt::test {

struct FakeRdpRun {
  int pid = 0;         // the started process
  int window_pid = 0;  // the process that shows the window; 0 without one
  std::vector<std::string> args;
  std::string input;  // everything read from standard input
};

inline std::string FakeRdpClientPath() { return BinDir() + "/zelt-fake-rdp"; }

inline std::string UnescapeFakeRdp(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
  }
  return out;
}

// The finished runs recorded in `dir`, in no particular order.
inline std::vector<FakeRdpRun> ReadFakeRdpRuns(const std::string& dir) {
  std::vector<FakeRdpRun> runs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("run-", 0) != 0 || entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    FakeRdpRun run;
    std::string line;
    while (std::getline(in, line)) {
      size_t blank = line.find(' ');
      std::string key = line.substr(0, blank);
      std::string value = blank == std::string::npos ? "" : UnescapeFakeRdp(line.substr(blank + 1));
      if (key == "pid") run.pid = std::stoi(value);
      if (key == "window_pid") run.window_pid = std::stoi(value);
      if (key == "arg") run.args.push_back(value);
      if (key == "stdin") run.input = value;
    }
    runs.push_back(run);
  }
  return runs;
}

}  // namespace zelt::test
