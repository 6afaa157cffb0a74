// Fixtures of the host-facility tests (platform and server): writing the hive keys a Windows
// Remote Desktop host has, describing recorded services, and a case fixture that ends every
// service a case started, by process id, even when the case fails.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/hive_key.h"
#include "platform/host_command.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "tests/support/fresh_places.h"
#include "tests/support/test_env.h"

namespace zelt::test {

inline constexpr const wchar_t* kTerminalServerKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
inline constexpr const wchar_t* kRdpTcpKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp";
inline constexpr const wchar_t* kTdsTcpKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd\\Tds\\tcp";
inline constexpr const wchar_t* kPoliciesSystemKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// HKLM writes for the tests; each creates the key when needed.
class Hive {
 public:
  static bool CreateKey(const std::wstring& path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, &disposition) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  static bool Set(const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
                  size_t size) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, &disposition) != ERROR_SUCCESS)
      return false;
    LONG err = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                              static_cast<DWORD>(size));
    RegCloseKey(key);
    return err == ERROR_SUCCESS;
  }
  static bool SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    return Set(path, name, REG_DWORD, &value, sizeof value);
  }
  static bool SetText(const std::wstring& path, const wchar_t* name, const std::wstring& text,
                      DWORD type = REG_SZ) {
    return Set(path, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }
  static bool SetMulti(const std::wstring& path, const wchar_t* name,
                       const std::vector<std::wstring>& items) {
    std::wstring data;
    for (const auto& item : items) data += item + L'\0';
    data += L'\0';
    return Set(path, name, REG_MULTI_SZ, data.data(), data.size() * sizeof(wchar_t));
  }
  // -1 when the value cannot be read.
  static long GetDword(const std::wstring& path, const wchar_t* name) {
    zelt::platform::internal::HiveKey key;
    if (key.Open(path, KEY_READ) != ERROR_SUCCESS) return -1;
    DWORD type = 0;
    std::string data;
    if (!key.ReadRaw(name, &type, &data) || type != REG_DWORD) return -1;
    return static_cast<long>(key.ReadNumber(name));
  }
  // The value names of a key (empty when it is missing).
  static std::vector<std::wstring> ValueNames(const std::wstring& path) {
    zelt::platform::internal::HiveKey key;
    if (key.Open(path, KEY_READ) != ERROR_SUCCESS) return {};
    return key.ValueNames();
  }
};

// Describes a service as Windows keeps it: the command line and the services it depends on.
inline bool DescribeService(const std::wstring& name, const std::wstring& command,
                            const std::vector<std::wstring>& depends_on = {}) {
  const std::wstring key = std::wstring(zelt::platform::kServicesKey) + L"\\" + name;
  if (!Hive::SetText(key, L"ImagePath", command) || !Hive::SetDword(key, L"Start", 3)) return false;
  return depends_on.empty() || Hive::SetMulti(key, L"DependOnService", depends_on);
}

// The keys of a Remote Desktop host with Remote Desktop listening on `port`.
inline bool SeedRdpHost(DWORD port) {
  return Hive::CreateKey(kTerminalServerKey) && Hive::CreateKey(kPoliciesSystemKey) &&
         Hive::SetDword(kRdpTcpKey, L"PortNumber", port) &&
         Hive::SetDword(kTdsTcpKey, L"PortNumber", port);
}

// The folder of this test program, where the fixture programs are built.
inline std::string TestProgramDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// What the fixture service answers on a loopback port ("ZELT-RDP-FIXTURE <port>\n"), or ""
// when nothing answers there.
inline std::string FixtureGreeting(uint16_t port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  char buf[128];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_WAITALL);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Kills every service of the current hive that the recorded backend started and that still
// runs (checked by process id and start time, so no other process is hit).
inline void KillRecordedServices() {
  const std::wstring root = L"SYSTEM\\ZeltServiceState";
  zelt::platform::internal::HiveKey state;
  if (state.Open(root, KEY_READ) != ERROR_SUCCESS) return;
  for (const auto& name : state.SubkeyNames()) {
    zelt::platform::internal::HiveKey key;
    if (key.Open(root + L"\\" + name, KEY_READ) != ERROR_SUCCESS) continue;
    const int pid = static_cast<int>(key.ReadNumber(L"ProcessId"));
    std::uint64_t ticks = 0;
    if (zelt::platform::ProcessStartTicks(pid, &ticks) && ticks == key.ReadNumber(L"StartTicks"))
      zelt::platform::SignalProcessGroup(pid, SIGKILL);
  }
}

// Each case with its own hive and folders; the services it started end with it.
class HostTest : public FreshPlaces {
 protected:
  void TearDown() override {
    KillRecordedServices();
    FreshPlaces::TearDown();
  }
};

}  // namespace zelt::test
