// The tunnel wrapper of the client library without a tunnel service: the configuration-file
// rewrite, the switches from the settings, the login flag and the events, the text tables and
// the diagnostic lines. The engine is started towards a closed loopback port where the rewrite
// succeeds, so it never logs in.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "common/log.h"
#include "common/text.h"
#include "tests/tunnel/wrapper_fixture.h"
#include "tunnel/engine_config_file.h"

namespace zelt::test {
namespace {

namespace fs = std::filesystem;
using zelt::tunnel_lib::IsLoggedIn;
using zelt::tunnel_lib::OnEngineEvent;

const std::string kAccount = "_DEV_alice@grp";

// A (Base) that names a loopback port nobody listens on.
std::string ClosedBase() {
  return "(Base){\r\n\t(SvrAddr){127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "}\r\n}\r\n";
}

unsigned EngineStatus() {
  unsigned status = 0;
  pgTunnelStatusGet(0, &status);
  return status;
}

struct SpliceCase {
  const char* name;
  std::string before_account;  // kept in front of the account block
  std::string old_account;     // an old block the rewrite drops
  std::string from_base;       // "(Base)" and everything after it, kept
  bool has_home;
};
std::ostream& operator<<(std::ostream& o, const SpliceCase& c) { return o << c.name; }

class ConfigSplice : public WrapperTest, public ::testing::WithParamInterface<SpliceCase> {};

// The file is CR LF throughout, as the client's switch rewrite leaves it, so everything outside
// the account block must come back byte for byte.
TEST_P(ConfigSplice, AccountBlockGoesDirectlyBeforeBase) {
  const SpliceCase& c = GetParam();
  WriteFile(ConfigPath(), c.before_account + c.old_account + c.from_base);
  InitP2P(L"grp", L"alice", L"s3{cret}pw");
  std::string expected = c.before_account + ExpectedAccountBlock(kAccount, "s3{cret}pw") +
                         c.from_base + (c.has_home ? "" : ExpectedHomeEntry());
  EXPECT_EQ(ReadFile(ConfigPath()), WithCrlf(expected));
  EXPECT_EQ(ConfigPerms(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(ConfigPath() + ".new"));
  EXPECT_FALSE(fs::exists(zelt::platform::ProgramDir() + "/tmp_zeltClientTunnel.cfg"));
  // No configuration error. The engine, started, may already report that the (closed)
  // service did not answer, which is a status code of its own, not a file error.
  for (int code : ErrCodes()) EXPECT_GE(code, 0) << "configuration error " << code;
  // Started: the engine now tries the (closed) service.
  EXPECT_NE(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
  EXPECT_EQ(session_.GetGroup(), L"grp");
  EXPECT_EQ(session_.GetUsername(), L"alice");
  EXPECT_EQ(session_.GetPwd(), L"s3{cret}pw");
}

const std::string kBase = ClosedBase();
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigSplice,
    ::testing::Values(
        SpliceCase{"no_account_block", "(LogLevel){1}\r\n", "", kBase + "(ClientOnly){1}\r\n",
                   false},
        SpliceCase{"old_account_block", "(X){1}\r\n",
                   "(AccountPass){\r\n\t(User){_DEV_bob@old}\r\n\t(Pass){old}\r\n}\r\n"
                   "(Between){kept? no}\r\n",
                   kBase + "(ClientOnly){1}\r\n(Tail){ \t}\r\n", false},
        SpliceCase{"base_at_start", "", "", kBase, false},
        SpliceCase{"home_already_there", "", "", kBase + "(Home){/elsewhere}\r\n", true},
        SpliceCase{"home_inside_old_block", "",
                   "(AccountPass){\r\n\t(User){x}\r\n}\r\n(Home){/dropped}\r\n", kBase, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A host's allowed ports follow its Remote Desktop port; anything but our own list is left to
// the administrator.
TEST_F(WrapperTest, AllowedPortsFollowTheRemoteDesktopPort) {
  using zelt::tunnel_lib::MoveAllowedPort;
  EXPECT_TRUE(MoveAllowedPort(3389, 3390));  // no file: nothing to allow, nothing made
  EXPECT_FALSE(fs::exists(ConfigPath()));
  struct Case {
    const char* name;
    std::string before;
    int from, to;
    bool ok;
    std::string after;
  };
  const std::string head = "(Base){\n\t(SvrAddr){127.0.0.1:1}\n\t";
  for (const Case& c : {
           Case{"moved", "(AllowPort){3389,22,1433,3306}", 3389, 3390, true,
                "(AllowPort){22,1433,3306,3390}"},
           Case{"kept_and_added_once", "(AllowPort){22, 3306}", 5000, 5000, true,
                "(AllowPort){22,3306,5000}"},
           Case{"already_there", "(AllowPort){22,5000}", 5000, 5000, true, "(AllowPort){22,5000}"},
           Case{"every_port_allowed", "(LogLevel){1}", 3389, 3390, true, "(LogLevel){1}"},
           Case{"not_our_list", "(AllowPort){3389,x}", 3389, 3390, false, "(AllowPort){3389,x}"},
           Case{"too_long_a_number", "(AllowPort){338900}", 3389, 3390, false,
                "(AllowPort){338900}"},
       }) {
    WriteFile(ConfigPath(), head + c.before + "\n}\n");
    EXPECT_EQ(MoveAllowedPort(c.from, c.to), c.ok) << c.name;
    EXPECT_EQ(ReadFile(ConfigPath()), head + c.after + "\n}\n") << c.name;
  }
}

TEST_F(WrapperTest, MissingFileGives101AndNoStart) {
  ASSERT_FALSE(ConfigExists());
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ErrCodes(), std::vector<int>{-101});
  EXPECT_FALSE(ConfigExists());
  EXPECT_EQ(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
}

TEST_F(WrapperTest, EmptyFileGives101) {
  WriteFile(ConfigPath(), "");
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ErrCodes(), std::vector<int>{-101});
  EXPECT_EQ(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
}

TEST_F(WrapperTest, FileWithoutBaseGives100AndIsNotRewritten) {
  const std::string text = "(AccountPass){\r\n\t(User){x}\r\n}\r\n(ClientOnly){1}\r\n";
  WriteFile(ConfigPath(), text);
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ErrCodes(), std::vector<int>{-100});
  EXPECT_EQ(ReadFile(ConfigPath()), text);
  EXPECT_EQ(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
}

TEST_F(WrapperTest, BaseOnlyBeforeTheOldBlockCountsAsMissing) {
  const std::string text = kBase + "(AccountPass){\r\n\t(User){x}\r\n}\r\n";
  WriteFile(ConfigPath(), text);
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ErrCodes(), std::vector<int>{-100});
  EXPECT_EQ(ReadFile(ConfigPath()), text);
}

TEST_F(WrapperTest, TextAfterANulIsDropped) {
  WriteFile(ConfigPath(), kBase + std::string("\0(Junk){1}", 10));
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ReadFile(ConfigPath()),
            WithCrlf(ExpectedAccountBlock(kAccount, "pw") + kBase + ExpectedHomeEntry()));
}

TEST_F(WrapperTest, LongFileIsRewrittenWhole) {
  std::string filler = "(Filler){" + std::string(5000, 'x') + "}\r\n";
  WriteFile(ConfigPath(), filler + kBase + filler);
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ReadFile(ConfigPath()), WithCrlf(filler + ExpectedAccountBlock(kAccount, "pw") + kBase +
                                             filler + ExpectedHomeEntry()));
}

TEST_F(WrapperTest, UnwritableTemporaryFileGives102AndLeavesTheFile) {
  fs::create_directories(ConfigPath() + ".new/occupied");  // neither removable nor writable
  WriteFile(ConfigPath(), kBase);
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ErrCodes(), std::vector<int>{-102});
  EXPECT_EQ(ReadFile(ConfigPath()), kBase);
  EXPECT_EQ(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
}

TEST_F(WrapperTest, LeftoverTemporaryFileIsReplaced) {
  WriteFile(ConfigPath() + ".new", "stale");
  WriteFile(ConfigPath(), kBase);
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_FALSE(fs::exists(ConfigPath() + ".new"));
  EXPECT_NE(ReadFile(ConfigPath()).find("(User){" + kAccount + "}"), std::string::npos);
}

struct SwitchCase {
  const char* name;
  const wchar_t* as_server;     // nullptr: setting absent
  const wchar_t* peer_forward;  // nullptr: setting absent
  const char* client_only_in;
  const char* forward_in;
  const char* client_only_out;
  const char* forward_out;
};
std::ostream& operator<<(std::ostream& o, const SwitchCase& c) { return o << c.name; }

class ConfigSwitches : public WrapperTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ConfigSwitches, FollowTheSettings) {
  const SwitchCase& c = GetParam();
  if (c.as_server) SetSetting(L"AsServer", c.as_server);
  if (c.peer_forward) SetSetting(L"PeerForward", c.peer_forward);
  WriteFile(ConfigPath(), kBase + c.client_only_in + "\r\n" + c.forward_in + "\r\n");
  InitP2P(L"grp", L"alice", L"pw");
  std::string text = ReadFile(ConfigPath());
  EXPECT_NE(text.find(c.client_only_out), std::string::npos) << text;
  EXPECT_NE(text.find(c.forward_out), std::string::npos) << text;
  EXPECT_EQ(ConfigPerms(), fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigSwitches,
    ::testing::Values(SwitchCase{"absent", nullptr, nullptr, "(ClientOnly){0}",
                                 "(ForwardSpeed){1048576}", "(ClientOnly){1}", "(ForwardSpeed){0}"},
                      SwitchCase{"on", L"on", L"on", "(ClientOnly){1}", "(ForwardSpeed){0}",
                                 "(ClientOnly){0}", "(ForwardSpeed){1048576}"},
                      SwitchCase{"off", L"off", L"off", "(ClientOnly){0}",
                                 "(ForwardSpeed){1048576}", "(ClientOnly){1}", "(ForwardSpeed){0}"},
                      SwitchCase{"only_exact_on", L"On", L"ON", "(ClientOnly){0}",
                                 "(ForwardSpeed){1048576}", "(ClientOnly){1}", "(ForwardSpeed){0}"},
                      SwitchCase{"already_set", L"on", nullptr, "(ClientOnly){0}",
                                 "(ForwardSpeed){0}", "(ClientOnly){0}", "(ForwardSpeed){0}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WrapperTest, SwitchesRunEvenWhenTheAccountCannotBeWritten) {
  const std::string text = "(ClientOnly){0}\r\n(ForwardSpeed){1048576}\r\n";  // no (Base)
  WriteFile(ConfigPath(), text);
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_EQ(ErrCodes(), std::vector<int>{-100});
  EXPECT_EQ(ReadFile(ConfigPath()), "(ClientOnly){1}\r\n(ForwardSpeed){0}\r\n");
}

TEST_F(WrapperTest, LoginFlagFollowsTheStatusEvents) {
  WriteFile(ConfigPath(), kBase);
  OnEngineEvent(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginStatusText(0).c_str());
  EXPECT_TRUE(IsLoggedIn());

  // Logged in: only the session's texts change; no file, no engine.
  InitP2P(L"grp2", L"carol", L"pw2");
  EXPECT_EQ(ReadFile(ConfigPath()), kBase);
  EXPECT_EQ(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
  EXPECT_EQ(session_.GetUsername(), L"carol");
  EXPECT_EQ(session_.GetGroup(), L"grp2");

  OnEngineEvent(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginStatusText(8).c_str());
  EXPECT_FALSE(IsLoggedIn());
  InitP2P(L"grp", L"alice", L"pw");
  EXPECT_NE(ReadFile(ConfigPath()).find("(User){" + kAccount + "}"), std::string::npos);
  EXPECT_NE(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
}

struct EventCase {
  const char* name;
  int event;
  const char* text;
  bool flag_before;
  bool flag_after;
  int errcode;  // WM_TUNNEL_ERRCODE wParam, or kNone
  bool notify;  // WM_TUNNEL_NOTIFY to the main window
};
constexpr int kNone = 1 << 30;
std::ostream& operator<<(std::ostream& o, const EventCase& c) { return o << c.name; }

class EngineEvents : public WrapperTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EngineEvents, BecomeMessagesAndFlag) {
  const EventCase& c = GetParam();
  if (c.flag_before) OnEngineEvent(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginStatusText(0).c_str());
  InitP2P(L"grp", L"alice", L"pw");  // no file: only captures the window (-101)
  size_t before = ErrCodes().size();
  OnEngineEvent(c.event, c.text);
  EXPECT_EQ(IsLoggedIn(), c.flag_after);
  std::vector<int> codes = ErrCodes();
  if (c.errcode == kNone) {
    EXPECT_EQ(codes.size(), before);
  } else {
    ASSERT_EQ(codes.size(), before + 1);
    EXPECT_EQ(codes.back(), c.errcode);
  }
  EXPECT_EQ(main_window_.Count(WM_TUNNEL_NOTIFY), c.notify ? 1u : 0u);
  EXPECT_EQ(result_window_.Count(WM_TUNNEL_NOTIFY), 0u);
  // The callback leaves its trace in the log.
  std::string log = ReadFile(ws2s(zelt::common::LogFilePath(std::time(nullptr))));
  EXPECT_NE(
      log.find("======== p2p Callback: " + std::to_string(c.event) + ", " + c.text + " ========= "),
      std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineEvents,
    ::testing::Values(
        EventCase{"login_ok", 2, "{\"errcode\":0}", false, true, 0, false},
        EventCase{"errcode_8_clears", 2, "{\"errcode\": 8}", true, false, 8, false},
        EventCase{"other_code_keeps", 2, "{\"errcode\":18,\"x\":1}", true, true, 18, false},
        EventCase{"negative_code", 2, "{\"errcode\":-9}", false, false, -9, false},
        EventCase{"not_json", 2, "errcode 0", false, false, kNone, false},
        EventCase{"no_errcode", 2, "{\"code\":0}", false, false, kNone, false},
        EventCase{"null_errcode", 2, "{\"errcode\":null}", false, false, kNone, false},
        EventCase{"text_errcode", 2, "{\"errcode\":\"zero\"}", false, false, kNone, false},
        EventCase{"kicked", 4, "", true, true, kNone, true},
        EventCase{"peer_event", 13, "{\"peer\":\"_DEV_b@g\",\"online\":1}", false, false, kNone,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WrapperTest, FiveArgumentFormCountsSequencesAcrossInstances) {
  OnEngineEvent(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginStatusText(0).c_str());  // no engine work
  BrookNestTunnel other(&session_);
  tunnel_->initP2P(L"g", L"u", L"p", 19000, true);
  other.initP2P(L"g", L"u", L"p", 500, false);
  tunnel_->initP2P(L"g", L"u", L"p", 19000, true);
  EXPECT_EQ(tunnel_->port(), 19000);
  EXPECT_EQ(other.port(), 500);
  EXPECT_EQ(other.sequence(), tunnel_->sequence() - 1);
  EXPECT_GT(other.sequence(), 19000);  // the counter starts at the first call's port
}

TEST_F(WrapperTest, CopiesShareSessionAndNumbers) {
  OnEngineEvent(PG_TUNNEL_EVENT_LOGIN_STATUS, LoginStatusText(0).c_str());
  tunnel_->initP2P(L"g", L"u", L"p", 7, 19123, true);
  tunnel_->SetHWND(result_window_.hwnd());
  BrookNestTunnel copy(*tunnel_);
  EXPECT_EQ(copy.session(), &session_);
  EXPECT_EQ(copy.sequence(), 7);
  EXPECT_EQ(copy.port(), 19123);
  EXPECT_EQ(copy.GetHWND(), result_window_.hwnd());
  BrookNestTunnel assigned(nullptr);
  assigned = copy;
  EXPECT_EQ(assigned.session(), &session_);
  EXPECT_EQ(assigned.sequence(), 7);
  EXPECT_EQ(assigned.port(), 19123);
}

TEST_F(WrapperTest, DestroyingAnyInstanceStopsTheEngine) {
  WriteFile(ConfigPath(), kBase);
  InitP2P(L"grp", L"alice", L"pw");
  ASSERT_NE(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
  { BrookNestTunnel short_lived(&session_); }
  EXPECT_EQ(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
  InitP2P(L"grp", L"alice", L"pw");
  ASSERT_NE(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
  tunnel_->destroyP2P();
  EXPECT_EQ(EngineStatus(), PG_TUNNEL_STATUS_STOPPED);
}

TEST(TunnelTexts, ErrorTablesDifferOnlyInTheConfigurationCodes) {
  for (int code : {-1, -7, -9, -15, -24, -255}) {
    std::wstring text = GetTunnelErrMsg(code);
    EXPECT_NE(text.find(L"[code:" + std::to_wstring(code) + L"]"), std::wstring::npos) << code;
    EXPECT_EQ(zelt::tunnel_lib::ErrorText(code, true), text);
  }
  EXPECT_EQ(GetTunnelErrMsg(-9), L"密码错误[code:-9]");
  EXPECT_EQ(GetTunnelErrMsg(-255), L"未知错误[code:-255]");
  for (int code : {-100, -101, -102, -103, -104}) {
    EXPECT_EQ(GetTunnelErrMsg(code), L"") << code;
    EXPECT_NE(zelt::tunnel_lib::ErrorText(code, true), L"") << code;
  }
  EXPECT_EQ(zelt::tunnel_lib::ErrorText(-100, true), L"配置文件缺失配置项Base[code:-100]");
  EXPECT_EQ(zelt::tunnel_lib::ErrorText(-104, true), L"替换旧的配置文件失败[code:-104]");
  for (int code : {0, 1, -25, -99, -105, -254, -256}) {
    EXPECT_EQ(GetTunnelErrMsg(code), L"") << code;
    EXPECT_EQ(zelt::tunnel_lib::ErrorText(code, true), L"") << code;
  }
}

TEST(TunnelTexts, ConnectionTypes) {
  EXPECT_EQ(zelt::tunnel_lib::ConnTypeText(0), L"在线");
  EXPECT_EQ(zelt::tunnel_lib::ConnTypeText(8), L"在线：对称NAT");
  EXPECT_EQ(zelt::tunnel_lib::ConnTypeText(12), L"在线：私网直连");
  EXPECT_EQ(zelt::tunnel_lib::ConnTypeText(16), L"在线：TCPv4转发");
  EXPECT_EQ(zelt::tunnel_lib::ConnTypeText(41), L"在线：HTTPv6转发");
  for (unsigned type : {1u, 9u, 42u, 0xFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(zelt::tunnel_lib::ConnTypeText(type), L"") << type;
  }
}

TEST_F(WrapperTest, StatusOfAPeerWhileTheEngineIsStopped) {
  EXPECT_EQ(tunnel_->GetTunnelStatus("_DEV_b@g"), L"-6|状态异常[code:-6]");
}

TEST_F(WrapperTest, VersionIsKnownWithoutAStartedEngine) {
  ::testing::internal::CaptureStdout();
  std::string version = tunnel_->VersionGet();
  EXPECT_NE(version, "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Version: " + version + "\n");
}

struct DiagnosticCase {
  const char* name;
  std::function<void(BrookNestTunnel&)> call;
  const char* line;
};
std::ostream& operator<<(std::ostream& o, const DiagnosticCase& c) { return o << c.name; }

class Diagnostics : public WrapperTest, public ::testing::WithParamInterface<DiagnosticCase> {};

// With the engine stopped every query but the status fails with -6 (state).
TEST_P(Diagnostics, PrintOneLineOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  GetParam().call(*tunnel_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Diagnostics,
    ::testing::Values(
        DiagnosticCase{"status", [](BrookNestTunnel& t) { EXPECT_EQ(t.StatusGet(), 0); },
                       "Status: 0\n"},
        DiagnosticCase{"domain", [](BrookNestTunnel& t) { EXPECT_EQ(t.DomainGet(), ""); },
                       "Get domain failed, Error: -6\n"},
        DiagnosticCase{"comment", [](BrookNestTunnel& t) { EXPECT_EQ(t.CommentGet(), ""); },
                       "Get comment failed, Error: -6\n"},
        DiagnosticCase{"self", [](BrookNestTunnel& t) { EXPECT_EQ(t.selfGet(), ""); },
                       "Self get failed, Error: -6\n"},
        DiagnosticCase{"peer_info",
                       [](BrookNestTunnel& t) { EXPECT_EQ(t.PeerInfoGet("_DEV_b@g").uType, 0u); },
                       "Get peer info failed, Error: -6\n"},
        DiagnosticCase{"connect_add",
                       [](BrookNestTunnel& t) {
                         EXPECT_EQ(t.ConnectAdd("_DEV_b@g", 0, 0, "127.0.0.1:1", "127.0.0.1:2"),
                                   -6);
                       },
                       "Add connect failed, Error: -6\n"},
        DiagnosticCase{"connect_del",
                       [](BrookNestTunnel& t) {
                         EXPECT_EQ(t.ConnectDel("_DEV_b@g", 0, 0, "127.0.0.1:1", "127.0.0.1:2"),
                                   -6);
                       },
                       "Delete connect failed, Error: -6\n"},
        DiagnosticCase{"login_now", [](BrookNestTunnel& t) { EXPECT_EQ(t.LoginNow(1), -6); },
                       "pgTunnelControl: iErr=-6\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelt::test
