// Test fixture program: writes one login-history row (remembered password, automatic login)
// into the client's database of the data folder that ZELT_APPDATA names, as a user's earlier
// login would have, so a zelt_client started there logs in by itself.
// fixture_client_login GROUP USER PASSWORD
#include <cstdio>

#include "common/text.h"
#include "session/login_module.h"
#include "session/user.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s GROUP USER PASSWORD\n", argv[0]);
    return 2;
  }
  User user;
  LoginModule module(&user);
  module.GetHistoriesFromDB();  // makes the table, as the login window's first start does
  return module.SaveLoginInfo(s2ws(argv[1]), s2ws(argv[2]), s2ws(argv[3]), true, true) ? 0 : 1;
}
