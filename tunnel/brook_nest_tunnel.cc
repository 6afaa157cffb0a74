// BrookNestTunnel: configuration, start and stop of the engine, its events, its queries.
#include "tunnel/brook_nest_tunnel.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/files.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/peer_name.h"
#include "common/settings.h"
#include "common/text.h"
#include "session/user.h"
#include "tunnel/engine_config_file.h"

namespace zelt::tunnel_lib {
namespace {

// Process-wide, like the engine. The callback writes from engine threads while initP2P reads on
// the window thread, hence atomics.
std::atomic<bool> g_logged_in{false};
std::atomic<HWND> g_notify_hwnd{nullptr};
std::atomic<HWND> g_main_hwnd{nullptr};

// Sequence counter of the five-argument initP2P.
std::mutex g_counter_mutex;
bool g_counter_set = false;  // guarded by g_counter_mutex
std::int32_t g_counter = 0;  // guarded by g_counter_mutex

constexpr int kRestartWaitMs = 1000;

void SendErrCode(int code) {
  SendMessageW(g_notify_hwnd.load(), WM_TUNNEL_ERRCODE, static_cast<WPARAM>(code), 0);
}

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// One row per line, as the tables read.
// clang-format off
struct TextRow {
  int code;
  const wchar_t* text;
};

constexpr TextRow kConnTypeTexts[] = {
    {0, L"在线"},
    {4, L"在线：公网IPv4地址"},
    {5, L"在线：完全锥形NAT"},
    {6, L"在线：主机限制锥形NAT"},
    {7, L"在线：端口限制锥形NAT"},
    {8, L"在线：对称NAT"},
    {12, L"在线：私网直连"},
    {13, L"在线：私网NAT环回"},
    {16, L"在线：TCPv4转发"},
    {17, L"在线：HTTPv4转发"},
    {24, L"在线：P2P节点转发"},
    {32, L"在线：公网IPv6地址"},
    {36, L"在线：私网IPv6地址"},
    {40, L"在线：TCPv6转发"},
    {41, L"在线：HTTPv6转发"},
};

constexpr TextRow kEngineErrorTexts[] = {
    {-1, L"系统错误[code:-1]"},
    {-2, L"参数错误[code:-2]"},
    {-3, L"无效的功能类[code:-3]"},
    {-4, L"无效的方法[code:-4]"},
    {-5, L"无效的对象[code:-5]"},
    {-6, L"状态异常[code:-6]"},
    {-7, L"配置文件无效[code:-7]"},
    {-8, L"用户不存在[code:-8]"},
    {-9, L"密码错误[code:-9]"},
    {-10, L"未登录[code:-10]"},
    {-11, L"网络故障[code:-11]"},
    {-12, L"操作超时[code:-12]"},
    {-13, L"拒绝操作[code:-13]"},
    {-14, L"系统正忙[code:-14]"},
    {-15, L"资源已经打开[code:-15]"},
    {-16, L"资源已经关闭[code:-16]"},
    {-17, L"资源已经存在[code:-17]"},
    {-18, L"资源不存在[code:-18]"},
    {-19, L"空间或容量限制[code:-19]"},
    {-20, L"无效的类型[code:-20]"},
    {-21, L"校验错误[code:-21]"},
    {-22, L"无效的服务器[code:-22]"},
    {-23, L"无效的域[code:-23]"},
    {-24, L"没有数据[code:-24]"},
    {-255, L"未知错误[code:-255]"},
};

constexpr TextRow kConfigErrorTexts[] = {
    {-100, L"配置文件缺失配置项Base[code:-100]"},
    {-101, L"读取本地配置文件失败[code:-101]"},
    {-102, L"向本地配置文件中写入数据失败[code:-102]"},
    {-103, L"删除旧的配置文件失败[code:-103]"},
    {-104, L"替换旧的配置文件失败[code:-104]"},
};

// clang-format on

template <size_t N>
const wchar_t* FindText(const TextRow (&rows)[N], int code) {
  for (const TextRow& row : rows) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

#if !ZELT_SERVER_LIB
bool SettingIsOn(const wchar_t* key) {
  return GetVantorConfig(zelt::common::kSettingsSection, key, L"Default") == L"on";
}
#endif

std::string Now() { return zelt::common::NowText(); }

// The client flips its two switches from the settings on every start; the server leaves them
// as they stand in its file.
void SwitchEntries() {
#if !ZELT_SERVER_LIB
  const std::string path = ConfigFilePath(), tmp = SwitchTempFilePath();
  if (SettingIsOn(L"AsServer")) {
    SwitchConfigEntry(path, tmp, "(ClientOnly){1}", "(ClientOnly){0}");
  } else {
    SwitchConfigEntry(path, tmp, "(ClientOnly){0}", "(ClientOnly){1}");
  }
  if (SettingIsOn(L"PeerForward")) {
    SwitchConfigEntry(path, tmp, "(ForwardSpeed){0}", "(ForwardSpeed){1048576}");
  } else {
    SwitchConfigEntry(path, tmp, "(ForwardSpeed){1048576}", "(ForwardSpeed){0}");
  }
#endif
}

// Steps of the rewrite: read, splice the account, add the home entry, write. 0 when the file
// was written; otherwise the code has been sent to the notification window.
int RewriteConfigFile(const std::string& account_user, const std::string& password) {
  const std::string path = ConfigFilePath();
  std::string text, spliced;
  if (!ReadConfigText(path, &text)) {
    SendErrCode(kCfgReadFailed);
    return kCfgReadFailed;
  }
  if (SpliceAccountBlock(text, AccountBlock(account_user, password), &spliced) != 0) {
    SendErrCode(kCfgNoBase);
    return kCfgNoBase;
  }
  if (spliced.find("(Home)") == std::string::npos) {
    std::wstring log_folder =
        zelt::common::ProgramDataFolder() + L"/" + zelt::common::kLogFolderName;
    if (CreateDeepDirectory(log_folder.c_str())) spliced += HomeEntry(ws2s(log_folder));
  }
  int written = WriteConfigText(path, spliced);
  if (written != 0) SendErrCode(written);
  return written;
}

}  // namespace

std::wstring ConnTypeText(unsigned int type) {
  if (type > 0x7fffffffu) return L"";
  const wchar_t* text = FindText(kConnTypeTexts, static_cast<int>(type));
  return text ? text : L"";
}

std::wstring ErrorText(int code, bool with_config_codes) {
  const wchar_t* text = FindText(kEngineErrorTexts, code);
  if (!text && with_config_codes) text = FindText(kConfigErrorTexts, code);
  return text ? text : L"";
}

bool IsLoggedIn() { return g_logged_in.load(); }
HWND NotificationWindow() { return g_notify_hwnd.load(); }
HWND MainWindow() { return g_main_hwnd.load(); }

void OnEngineLog(int /*level*/, const char* text) {
  if (text == nullptr) return;
  // The engine's lines come without a line end; one is added so they stay apart.
  size_t length = std::strlen(text);
  std::fputs(text, stdout);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

void OnEngineEvent(int event, const char* text) {
  const std::string body = text ? text : "";
  CreateSoftwareLog("======== p2p Callback: " + std::to_string(event) + ", " + body +
                    " ========= \n");
  if (event == PG_TUNNEL_EVENT_LOGIN_STATUS) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return;
    if (!root.isObject() || !root.isMember("errcode")) return;
    const Json::Value& value = root["errcode"];
    if (value.isNull() || !value.isConvertibleTo(Json::intValue)) return;
    int code = value.asInt();
    if (code == 0) g_logged_in.store(true);
    if (code == 8) g_logged_in.store(false);
    SendErrCode(code);
  } else if (event == PG_TUNNEL_EVENT_KICKED) {
    SendMessageW(g_main_hwnd.load(), WM_TUNNEL_NOTIFY, 0, 0);
  }
}

}  // namespace zelt::tunnel_lib

using namespace zelt::tunnel_lib;

BrookNestTunnel::BrookNestTunnel(User* session) : session_(session) {}

BrookNestTunnel::~BrookNestTunnel() { pgTunnelStop(); }

BrookNestTunnel::BrookNestTunnel(const BrookNestTunnel& other)
    : Vantor(), session_(other.session_), sequence_(other.sequence_), port_(other.port_) {
  hwnd_.store(other.hwnd_.load());
  app_data_path_ = other.app_data_path_;
  temp_path_ = other.temp_path_;
}

BrookNestTunnel& BrookNestTunnel::operator=(const BrookNestTunnel& other) {
  if (this == &other) return *this;
  hwnd_.store(other.hwnd_.load());
  app_data_path_ = other.app_data_path_;
  temp_path_ = other.temp_path_;
  session_ = other.session_;
  sequence_ = other.sequence_;
  port_ = other.port_;
  return *this;
}

bool BrookNestTunnel::initP2P(const std::wstring& group, const std::wstring& username,
                              const std::wstring& pwd, std::int32_t sequence, std::int32_t port,
                              bool fresh_start) {
  const std::string t = Now();
  CreateSoftwareLog(t + ": === p2p init === \n");
  g_notify_hwnd.store(session_ ? session_->getHwnd() : nullptr);
  sequence_ = sequence;
  port_ = port;
  if (session_) {
    session_->SetGroup(group);
    session_->SetUsername(username);
    session_->SetPwd(pwd);
  }
  if (g_logged_in.load()) return false;

  const std::string account_user = ws2s(zelt::common::PeerName(username, group));
  bool written = RewriteConfigFile(account_user, ws2s(pwd)) == 0;
  SwitchEntries();
  if (!written) return false;

  char sys_info[PG_TUNNEL_SYSINFO_SIZE] = {};
  if (pgTunnelSysInfo(zelt::common::kEngineConfigFileName, sys_info, sizeof sys_info) != 0) {
    CreateSoftwareLog(t + ": === initP2P pgTunnelSysInfo err === \n");
  }
  if (!fresh_start) {
    pgTunnelStop();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRestartWaitMs));
  }
  pgTunnelSetEventFunc(&OnEngineEvent);
  int code = pgTunnelStart(zelt::common::kEngineConfigFileName, sys_info, 0, &OnEngineLog);
  if (code != 0) {
    CreateSoftwareLog(t + ": === initP2P pgTunnelStart err === \n");
    SendErrCode(code);
  }
  return false;
}

bool BrookNestTunnel::initP2P(const std::wstring& group, const std::wstring& username,
                              const std::wstring& pwd, std::int32_t port, bool fresh_start) {
  std::int32_t sequence;
  {
    std::lock_guard<std::mutex> lock(g_counter_mutex);
    if (!g_counter_set) {
      g_counter = port;
      g_counter_set = true;
    }
    sequence = ++g_counter;
  }
  return initP2P(group, username, pwd, sequence, port, fresh_start);
}

void BrookNestTunnel::destroyP2P() { pgTunnelStop(); }

void BrookNestTunnel::SetMainHWND(HWND hwnd) { g_main_hwnd.store(hwnd); }

int BrookNestTunnel::ConnectAdd(const std::string& peer_id, unsigned int type, unsigned int encrypt,
                                const std::string& peer_addr, const std::string& listen_addr) {
  char client_addr[PG_TUNNEL_ADDR_SIZE] = {};
  int code = pgTunnelConnectAdd("", peer_id.c_str(), type, encrypt, peer_addr.c_str(),
                                listen_addr.c_str(), client_addr);
  if (code == 0) {
    Print("The connect's local client addr: %s\n", client_addr);
  } else {
    Print("Add connect failed, Error: %d\n", code);
  }
  return code;
}

int BrookNestTunnel::ConnectDel(const std::string& peer_id, unsigned int type, unsigned int encrypt,
                                const std::string& peer_addr, const std::string& listen_addr) {
  int code = pgTunnelConnectDelete("", peer_id.c_str(), type, encrypt, peer_addr.c_str(),
                                   listen_addr.c_str());
  if (code == 0) {
    Print("Delete connect success\n");
  } else {
    Print("Delete connect failed, Error: %d\n", code);
  }
  return code;
}

tagPG_TUNNEL_PEER_INFO_S BrookNestTunnel::PeerInfoGet(const std::string& peer_id) {
  tagPG_TUNNEL_PEER_INFO_S info;
  std::memset(&info, 0, sizeof info);
  int code = pgTunnelPeerInfo(peer_id.c_str(), &info);
  if (code == 0) {
    Print("Get peer info success\n");
    Print("peer id: %s\n", info.szPeerID);
    Print("type: %u\n", info.uType);
    Print("local login addr: %s\n", info.szLocalLoginAddr);
    Print("remote login addr: %s\n", info.szRemoteLoginAddr);
    Print("local tunnel addr: %s\n", info.szLocalTunnelAddr);
    Print("remote tunnel addr: %s\n", info.szRemoteTunnelAddr);
    Print("remote private addr: %s\n", info.szRemotePrivateAddr);
  } else {
    Print("Get peer info failed, Error: %d\n", code);
  }
  return info;
}

std::wstring BrookNestTunnel::GetTunnelStatus(const std::string& peer_id) {
  tagPG_TUNNEL_PEER_INFO_S info;
  std::memset(&info, 0, sizeof info);
  int code = pgTunnelPeerInfo(peer_id.c_str(), &info);
  std::wstring text = code == 0 ? ConnTypeText(info.uType) : ErrorText(code, true);
  return std::to_wstring(code) + L"|" + text;
}

int BrookNestTunnel::StatusGet() {
  unsigned int status = 0;
  int code = pgTunnelStatusGet(0, &status);
  if (code == 0) {
    Print("Status: %u\n", status);
  } else {
    Print("Get status failed, Error: %d\n", code);
  }
  return static_cast<int>(status);
}

std::string BrookNestTunnel::VersionGet() {
  char buffer[PG_TUNNEL_VERSION_SIZE] = {};
  int code = pgTunnelVersionGet(buffer);
  if (code != 0) {
    Print("Get version failed, Error: %d\n", code);
    return "";
  }
  Print("Version: %s\n", buffer);
  return buffer;
}

std::string BrookNestTunnel::DomainGet() {
  char buffer[PG_TUNNEL_DOMAIN_SIZE] = {};
  int code = pgTunnelDomainGet(buffer);
  if (code != 0) {
    Print("Get domain failed, Error: %d\n", code);
    return "";
  }
  Print("Domain: %s\n", buffer);
  return buffer;
}

std::string BrookNestTunnel::CommentGet() {
  char buffer[PG_TUNNEL_COMMENT_SIZE] = {};
  int code = pgTunnelCommentGet(buffer);
  if (code != 0) {
    Print("Get comment failed, Error: %d\n", code);
    return "";
  }
  Print("Comment: %s\n", buffer);
  return buffer;
}

std::string BrookNestTunnel::selfGet() {
  char buffer[PG_TUNNEL_SELF_SIZE] = {};
  int code = pgTunnelSelfGet(buffer);
  if (code != 0) {
    Print("Self get failed, Error: %d\n", code);
    return "";
  }
  Print("Self get success\n");
  Print("Self ID: %s\n", buffer);
  return buffer;
}

int BrookNestTunnel::LoginNow(int control) {
  int code = pgTunnelControl(control, "");
  if (code != 0) Print("pgTunnelControl: iErr=%d\n", code);
  return code;
}
