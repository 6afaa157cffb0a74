// zelt_client: the client program. A user logs in with group, user name and password, then
// sees the port tunnels, the scene tunnels and the applications published to them.

#include "client_app/main_frame.h"
#include "client_app/shared/program_main.h"

int main(int argc, char** argv) {
  return zelt::app::ProgramMain(argc, argv,
                                {.title = L"云舟通客户端",
                                 .instance_name = "zelt_client",
                                 .resource_folder = L"client",
                                 .register_controls = &zelt::app::RegisterClientControls,
                                 .open_main_window = &zelt::app::OpenMainFrame});
}
