// Test fixture program: prepares the client's data folder (the one ZELT_APPDATA names) as a
// user's earlier run would have left it: settings of section "Settings" given as KEY=VALUE, and
// one login-history row with the password remembered and automatic login, so a zelt_client
// started there logs in by itself.
// fixture_client_login GROUP USER PASSWORD [KEY=VALUE]...
#include <cstdio>
#include <string>

#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "session/login_module.h"
#include "session/user.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s GROUP USER PASSWORD [KEY=VALUE]...\n", argv[0]);
    return 2;
  }
  for (int i = 4; i < argc; ++i) {
    std::wstring pair = s2ws(argv[i]);
    size_t eq = pair.find(L'=');
    if (eq == std::wstring::npos) return 2;
    SetVantorConfig(zelt::common::kSettingsSection, pair.substr(0, eq).c_str(),
                    pair.substr(eq + 1).c_str());
  }
  User user;
  LoginModule module(&user);
  module.GetHistoriesFromDB();  // makes the table, as the login window's first start does
  return module.SaveLoginInfo(s2ws(argv[1]), s2ws(argv[2]), s2ws(argv[3]), true, true) ? 0 : 1;
}
