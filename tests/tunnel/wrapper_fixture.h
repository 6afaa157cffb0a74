// Fixtures of the tunnel wrapper tests (client and server library): a session whose result and
// main windows are recording windows on their own pumping threads, the wrapper bound to it, and
// the engine configuration file of this test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/library_constants.h"
#include "common/settings.h"
#include "platform/paths.h"
#include "session/user.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_env.h"
#include "tunnel/brook_nest_tunnel.h"

namespace zelt::test {

// The account block as the engine file must carry it.
inline std::string ExpectedAccountBlock(const std::string& account_user,
                                        const std::string& password) {
  return "(AccountPass){\n\t(User){" + account_user + "}\n\t(Pass){" + password +
         "}\n\t(Comment){ZELT_RDS client for windows}\n}\n";
}

// "\n(Home){<appdata>/ZELT-RDS/Log}".
inline std::string ExpectedHomeEntry() {
  return "\n(Home){" + zelt::platform::AppDataDir() + "/ZELT-RDS/Log}";
}

// What a line-by-line rewrite with CR LF line ends makes of a text.
inline std::string WithCrlf(const std::string& text) {
  std::string out, line;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i == text.size() && line.empty()) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out += line + "\r\n";
      line.clear();
    } else {
      line += text[i];
    }
  }
  return out;
}

inline std::string ConfigPath() {
  return zelt::platform::ProgramDir() + "/" + zelt::common::kEngineConfigFileName;
}

inline bool ConfigExists() { return std::filesystem::exists(ConfigPath()); }

inline std::filesystem::perms ConfigPerms() {
  return std::filesystem::status(ConfigPath()).permissions() & std::filesystem::perms::all;
}

inline void SetSetting(const wchar_t* key, const wchar_t* value) {
  SetVantorConfig(zelt::common::kSettingsSection, key, value);
}

inline std::string LoginStatusText(int code) {
  return "{\"errcode\":" + std::to_string(code) + "}";
}

// ctest runs every case in a process of its own; when one process runs them all, a case must
// not see the login flag, the engine file or the settings of the one before.
inline void ResetWrapperState() {
  if (zelt::tunnel_lib::IsLoggedIn()) {
    zelt::tunnel_lib::OnEngineEvent(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginStatusText(8).c_str());
  }
  std::error_code ec;
  for (const std::string& path : {ConfigPath(), ConfigPath() + ".new",
                                  zelt::platform::ProgramDir() + "/tmp_zeltClientTunnel.cfg",
                                  zelt::platform::ProgramDir() + "/zeltClientTunnel.cfg",
                                  zelt::platform::AppDataDir() + "/ZELT-RDS/config.ini"}) {
    std::filesystem::remove_all(path, ec);
  }
}

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWrapperState();
    session_.setHwnd(result_window_.hwnd());
    session_.setMainHwnd(main_window_.hwnd());
    tunnel_ = std::make_unique<BrookNestTunnel>(&session_);
    tunnel_->SetMainHWND(main_window_.hwnd());
  }

  void TearDown() override { tunnel_.reset(); }

  bool InitP2P(const std::wstring& group, const std::wstring& user, const std::wstring& pwd) {
    return tunnel_->initP2P(group, user, pwd, 1, 19000, true);
  }

  // wParam values of WM_TUNNEL_ERRCODE so far, as ints.
  std::vector<int> ErrCodes() {
    std::vector<int> codes;
    for (const auto& r : result_window_.Records()) {
      if (r.message == WM_TUNNEL_ERRCODE) codes.push_back(static_cast<int>(r.wparam));
    }
    return codes;
  }

  bool WaitForErrCode(int code, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return WaitUntil(
        [&] {
          for (int c : ErrCodes()) {
            if (c == code) return true;
          }
          return false;
        },
        timeout);
  }

  RecordingWindow result_window_;
  RecordingWindow main_window_;
  User session_;
  std::unique_ptr<BrookNestTunnel> tunnel_;
};

}  // namespace zelt::test
