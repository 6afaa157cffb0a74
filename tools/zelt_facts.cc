// zelt-facts: prints what the common foundation computes on this machine. Reads only; writes
// no settings, log or registry value.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/files.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace {

void Line(const char* what, const std::string& value) {
  std::printf("%-24s %s\n", what, value.c_str());
}

void Line(const char* what, const std::wstring& value) { Line(what, unicode2utf8(value)); }

}  // namespace

int main(int argc, char** argv) {
  bool network_time = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-network-time") == 0) {
      network_time = false;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("zelt-facts %s\n", ZELT_VERSION);
      return 0;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "usage: zelt-facts [--no-network-time]\nPrints what the foundation computes on "
          "this machine; writes nothing.\n");
      return 0;
    } else {
      std::fprintf(stderr, "usage: %s [--no-network-time]\n", argv[0]);
      return 2;
    }
  }
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  Line("program folder", zelt::platform::ProgramDir());
  Line("data folder", zelt::common::ProgramDataFolder());
  Line("settings file", zelt::common::ConfigFilePath());
  Line("log file (this month)", zelt::common::LogFilePath(now));
  Line("temporary folder", zelt::platform::TempDir());
  Line("ANSI code set", zelt::platform::AnsiCodeSet());
  Line("local time", GetFormatTime2(now, false));
  Line("host name", GetDeviceName());
  Line("LAN address", GetLANIP2(false));
  Line("host name address", GetLANIP());
  std::string gateways = GetNetMsg();
  Line("gateways", gateways.empty() ? std::string("none") : gateways);
  std::wstring guid = GetMachineGUID();
  Line("machine identity", guid.empty() ? std::wstring(L"unknown") : guid);
  Line("startup setting", GetVantorConfig(L"Settings", L"Startup", L"Default"));
  std::wstring ntp = GetVantorConfig(L"Settings", L"NtpServer", L"162.159.200.123");
  if (!network_time) {
    Line("network time", "not asked");
    return 0;
  }
  // Bounded: one request, at most 5 seconds of waiting.
  std::int64_t t = 0;
  int sent = Get_time_t(t);
  std::string shown;
  if (sent && t != 0) {
    shown = unicode2utf8(GetFormatTime2(t, false)) + " (" + std::to_string(t) + ", offset " +
            std::to_string(t - now) + " s)";
  } else {
    shown = sent ? "no answer" : "no answer (request not sent)";
  }
  Line("network time", shown + " from " + unicode2utf8(ntp));
  return 0;
}
