// The Remote Desktop configuration file of a published application, its RemoteApp allow-list
// entry, and the file renaming of the upload.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/log.h"
#include "common/registry.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "server/host_settings.h"
#include "server/publish_api.h"

namespace zelt::publish {
namespace {

std::string Now() { return zelt::common::NowText(); }

std::vector<std::wstring> ConfigLines(const std::wstring& name, int port) {
  const std::wstring host = L"127.0.0.1";
  return {L"allow desktop composition:i:1",
          L"allow font smoothing:i:1",
          L"alternate full address:s:" + host,
          L"server port:i:" + std::to_wstring(port),
          L"alternate shell:s:rdpinit.exe",
          L"devicestoredirect:s:*",
          L"full address:s:" + host,
          L"disableremoteappcapscheck:i:1",
          L"drivestoredirect:s:*",
          L"prompt for credentials on client:i:1",
          L"promptcredentialonce:i:0",
          L"redirectcomports:i:1",
          L"redirectdrives:i:1",
          L"remoteapplicationmode:i:1",
          L"remoteapplicationname:s:" + name,
          L"remoteapplicationprogram:s:||" + name,
          L"span monitors:i:1",
          L"use multimon:i:1",
          L"screen mode id:i:1",
          L"winposstr:s:0,3,0,0,800,600",
          L"connection type:i:3",
          L"bitmapcachepersistenable:i:1"};
}

bool WriteConfigFile(const std::wstring& path, const std::wstring& name) {
  const std::string file = zelt::platform::WideToUtf8(path);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const std::wstring& line : ConfigLines(name, GetRemotePort())) out << ws2s(line) << '\n';
  }
  return GetFileSize(path) > 99;
}

LONG SetString(HKEY key, const wchar_t* value, const std::wstring& text) {
  // The characters without a terminating NUL.
  return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                        static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

LONG SetDword(HKEY key, const wchar_t* value, DWORD number) {
  return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                        sizeof number);
}

}  // namespace
}  // namespace zelt::publish

bool CreateRDPConfig(std::wstring target, std::wstring name, std::wstring& path) {
  using namespace zelt::publish;
  std::string why = UnsafeNameReason(name);
  if (!why.empty()) {
    CreateSoftwareLog(Now() + ": RDP file not written, " + why + "\n");
    return false;
  }
  CreateDeepDirectory(zelt::common::ProgramDataFolder().c_str());
  const std::wstring file = DataFile(name + L".rdp");
  if (!WriteConfigFile(file, name)) {
    CreateSoftwareLog(Now() + ws2s(L": RDP文件生成失败\n"));
    return false;
  }

  const std::wstring key_path = std::wstring(kAllowListKey) + name;
  RegAllSonDelete(HKEY_LOCAL_MACHINE, key_path.c_str());
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, &key) !=
          ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG results[] = {
      SetDword(key, L"CommandLineSetting", 1), SetDword(key, L"IconIndex", 0),
      SetString(key, L"IconPath", target),     SetString(key, L"Name", name),
      SetString(key, L"Path", target),         SetString(key, L"RequiredCommandLine", L""),
      SetDword(key, L"ShowInTSWA", 0),         SetString(key, L"VPath", target)};
  bool any = false;
  for (LONG r : results) any = any || r == ERROR_SUCCESS;
  RegCloseKey(key);
  path = file;
  return any;
}

int RenameFile(const std::wstring& from, const std::wstring& to, int mode) {
  auto move = [&from](const std::wstring& dest) {
    if (FileExists(dest) == 1) return false;
    std::error_code error;
    std::filesystem::rename(zelt::platform::WideToUtf8(from), zelt::platform::WideToUtf8(dest),
                            error);
    return !error;
  };
  if (mode == 0 || mode == 1) return move(to) ? 1 : 0;
  if (mode != 2) return 1;
  // The number goes before the file name's first "." (folders may hold dots of their own).
  size_t name_at = to.rfind(L'/');
  name_at = name_at == std::wstring::npos ? 0 : name_at + 1;
  size_t dot = to.find(L'.', name_at);
  if (dot == std::wstring::npos) dot = to.size();
  std::wstring candidate = to;
  for (int i = 1; FileExists(candidate) == 1; ++i) {
    if (i > 100000) return 0;
    candidate = to.substr(0, dot) + L"(" + std::to_wstring(i) + L")" + to.substr(dot);
  }
  return move(candidate) ? 1 : 0;
}
