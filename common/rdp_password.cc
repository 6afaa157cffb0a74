#include "common/rdp_password.h"

#include <ctime>

#include "common/hashing.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"

namespace zelt::common {

bool DeriveRdpPassword(const std::wstring& group, const std::wstring& user,
                       std::wstring* password) {
  const std::wstring prefix =
      GetVantorConfig(kSettingsSection, kRdpPasswordPrefixKey, kDefaultRdpPasswordPrefix);
  std::wstring derived = prefix + group + L"_" + CreateMd5ByAccount(ws2s(user));
  if (derived.size() > kMaxRdpPasswordLength) {
    // The name goes to the log, the password never does.
    CreateSoftwareLog(std::to_string(time(nullptr)) +
                      ": derived Remote Desktop password too long for group " + ws2s(group) +
                      ", not used\n");
    return false;
  }
  *password = std::move(derived);
  return true;
}

}  // namespace zelt::common
