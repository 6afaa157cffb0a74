// zelt_client: the client program. A user logs in with group, user name and password, then
// sees the port tunnels, the scene tunnels and the applications published to them.

#include <QApplication>

#include "client_app/main_frame.h"
#include "client_app/shared/program_main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zelt::app::RegisterClientControls();
  zelt::app::ProgramTraits traits;
  traits.title = L"云舟通客户端";
  traits.instance_name = "zelt_client";
  traits.resource_folder = L"client";
  traits.open_main_window = &zelt::app::OpenMainFrame;
  return zelt::app::RunProgram(argc, argv, traits);
}
