#include "common/identity.h"

#include <cstdlib>
#include <ctime>

#include "common/library_constants.h"
#include "common/registry.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/network.h"
#include "platform/system_info.h"

namespace {

constexpr const wchar_t* kAppPathsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zelt.exe";

// A REG_SZ value of HKLM as text; empty when it cannot be read.
std::wstring ReadMachineText(const wchar_t* key, const wchar_t* name) {
  wchar_t buf[256] = {};
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  if (!RegRead(HKEY_LOCAL_MACHINE, key, &type, name, reinterpret_cast<BYTE*>(buf), &size))
    return L"";
  if (type != REG_SZ && type != REG_EXPAND_SZ) return L"";
  return std::wstring(buf, wcsnlen(buf, size / sizeof(wchar_t)));
}

}  // namespace

std::wstring GetDeviceName() { return s2ws(zelt::platform::HostName()); }

std::string GetDeviceName2() { return zelt::platform::HostName(); }

// The folder of the system's programs, the counterpart of the Windows system folder.
std::string GetSystemPath() { return zelt::platform::SystemDirectory(); }

std::wstring GetMachineGUID() {
  return ReadMachineText(zelt::platform::kCryptographyKey, L"MachineGuid");
}

std::string GetLocalVer() {
  std::string version = ws2s(ReadMachineText(kAppPathsKey, L"Version"));
  replace(version, ".", "");
  return version;
}

std::string GetNetMsg() {
  std::string result;
  for (const auto& adapter : zelt::platform::ListAdapters()) {
    for (const auto& address : adapter.addresses) {
      if (address.ip == "0.0.0.0") continue;
      if (!result.empty()) result += "|";
      result += adapter.gateway;
    }
  }
  return result;
}

int CreateRandomPort() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return zelt::common::kRandomPortBase + std::rand() % zelt::common::kRandomPortSpan;
}

int Get_time_t(std::int64_t& out) {
  out = 0;
  std::string server =
      ws2s(GetVantorConfig(zelt::common::kSettingsSection, zelt::common::kNtpServerKey,
                           zelt::common::kDefaultNtpServer));
  std::uint16_t port = 123;
  if (auto colon = server.rfind(':'); colon != std::string::npos) {
    long p = std::strtol(server.c_str() + colon + 1, nullptr, 10);
    if (p <= 0 || p > 65535) return 0;
    port = static_cast<std::uint16_t>(p);
    server.resize(colon);
  }
  std::string request(48, '\0');
  request[0] = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
  std::string answer;
  auto result = zelt::platform::UdpExchange(server, port, request, 5000, 48, &answer);
  if (result == zelt::platform::UdpExchangeResult::kNotSent) return 0;
  // A reply too short to hold the transmit time counts as no answer.
  if (result == zelt::platform::UdpExchangeResult::kAnswered && answer.size() >= 44) {
    const auto* b = reinterpret_cast<const unsigned char*>(answer.data());
    std::uint32_t seconds = (std::uint32_t{b[40]} << 24) | (std::uint32_t{b[41]} << 16) |
                            (std::uint32_t{b[42]} << 8) | std::uint32_t{b[43]};
    out = static_cast<std::int64_t>(static_cast<std::uint32_t>(seconds + 2085978496u));
  }
  return 1;
}
