// zelt_server: the server program. An administrator logs in with group, user name and password
// (the tunnel engine registers this machine under that account), then manages the group's local
// accounts, the published applications and the Remote Desktop host.

#include "client_app/shared/program_main.h"
#include "server_app/main_frame.h"

int main(int argc, char** argv) {
  return zelt::app::ProgramMain(argc, argv,
                                {.title = L"云舟通服务端",
                                 .instance_name = "zelt_server",
                                 .resource_folder = L"server",
                                 .register_controls = &zelt::app::RegisterServerControls,
                                 .open_main_window = &zelt::app::OpenMainFrame});
}
