// zelt_server: the server program. An administrator logs in with group, user name and password
// (the tunnel engine registers this machine under that account), then manages the group's local
// accounts, the published applications and the Remote Desktop host.

#include <QApplication>

#include "client_app/shared/program_main.h"
#include "server_app/main_frame.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zelt::app::RegisterServerControls();
  zelt::app::ProgramTraits traits;
  traits.title = L"云舟通服务端";
  traits.instance_name = "zelt_server";
  traits.resource_folder = L"server";
  traits.open_main_window = &zelt::app::OpenMainFrame;
  return zelt::app::RunProgram(argc, argv, traits);
}
