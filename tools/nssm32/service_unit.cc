#include "tools/nssm32/service_unit.h"

#include <cstdlib>

namespace zelt::nssm {

bool IsValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string UnitFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/systemd/user";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/.config/systemd/user";
}

std::string ExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else if (c == '%')
      out += "%%";
    else if (c == '$')
      out += "$$";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "\"";
}

std::string UnitText(const std::string& name, const std::string& program,
                     const std::vector<std::string>& args) {
  std::string exec = ExecArgument(program);
  for (const std::string& a : args) exec += " " + ExecArgument(a);
  return "[Unit]\n"
         "Description=" +
         name +
         " (service wrapper nssm32.exe)\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exec +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

}  // namespace zelt::nssm
