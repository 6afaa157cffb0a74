// Tunnels imported from text files ("button.import.file" on the tunnel page). A file holds one
// tunnel per line, the fields of the add window separated by commas:
//   name, server ID, server address, server ports, client address, client ports[, type[,
//   encryption]]
// Ports of one side are separated by blanks (the first pair is the main pair, up to 15 more);
// type is "tcp" (or 0, the default) or "http" (or 1), encryption 0 (default) or 1. Empty lines
// and lines starting with "#" are skipped. Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace zelt::app {

// One good line, ready for User::SaveTunnelInfo (ports as JSON arrays, as the add window saves).
struct ImportedTunnel {
  int line = 0;
  std::wstring name, server_id, server_addr, server_ports, client_addr, client_ports;
  int type = 0;
  int encrypt = 0;
};

// A line that cannot be imported; `reason` is the untranslated message of the add window.
struct ImportProblem {
  int line = 0;
  std::wstring reason;
};

// Largest file the import reads, and most tunnels taken from one file.
inline constexpr long long kImportFileLimit = 1 << 20;
inline constexpr int kImportLineLimit = 1000;

// Parses the UTF-8 text of one file (a leading byte-order mark is skipped).
void ParseTunnelImport(const std::string& text, std::vector<ImportedTunnel>* tunnels,
                       std::vector<ImportProblem>* problems);

}  // namespace zelt::app
