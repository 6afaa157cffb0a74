#include "client_app/tunnel_import.h"

#include <sstream>

#include "client_app/tunnel_form.h"
#include "common/identity.h"
#include "common/text.h"

namespace zelt::app {

namespace {

// The add window's limit: a main pair and 15 further pairs.
constexpr size_t kMaxPairs = 16;

std::wstring Trimmed(std::wstring text) {
  const wchar_t* blanks = L" \t\r";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::vector<std::wstring> SplitFields(const std::wstring& line) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(L',', start);
    out.push_back(Trimmed(line.substr(start, comma == std::wstring::npos ? comma : comma - start)));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return out;
}

// The blank-separated ports of one side; false when one is not a port.
bool SplitPorts(const std::wstring& text, std::vector<std::wstring>* ports) {
  std::wistringstream in(text);
  std::wstring port;
  while (in >> port) {
    if (!IsValidPortText(port)) return false;
    ports->push_back(port);
  }
  return true;
}

std::wstring JsonPorts(const std::vector<std::wstring>& ports) {
  std::wstring out = L"[";
  for (size_t i = 0; i < ports.size(); ++i) out += (i ? L"," : L"") + ports[i];
  return out + L"]";
}

// The reason a line is refused, or null when `out` holds the tunnel.
const wchar_t* ParseLine(const std::wstring& line, ImportedTunnel* out) {
  std::vector<std::wstring> f = SplitFields(line);
  if (f.size() < 6 || f.size() > 8) return L"导入行的字段数不对";
  out->name = f[0];
  out->server_id = f[1];
  out->server_addr = f[2];
  out->client_addr = f[4];
  std::wstring type = f.size() > 6 ? f[6] : L"";
  if (type.empty() || type == L"0" || type == L"tcp" || type == L"TCP")
    out->type = 0;
  else if (type == L"1" || type == L"http" || type == L"HTTP")
    out->type = 1;
  else
    return L"无效的连接类型";
  std::wstring encrypt = f.size() > 7 ? f[7] : L"";
  if (encrypt.empty() || encrypt == L"0")
    out->encrypt = 0;
  else if (encrypt == L"1")
    out->encrypt = 1;
  else
    return L"无效的加密选项";

  // The add window's checks, in its order.
  if (out->name.empty()) return L"请输入应用名称";
  if (out->server_id.empty()) return L"请输入服务端ID";
  std::vector<std::wstring> servers, clients;
  if (out->type == 0) {
    if (out->server_addr.empty()) return L"请输入服务端地址";
    if (!isValidIP(ws2s(out->server_addr))) return L"请输入有效的服务端地址";
    if (!SplitPorts(f[3], &servers) || servers.empty()) return L"请输入服务端端口号";
  }
  if (out->client_addr.empty()) return L"请输入客户端地址";
  if (!isValidIP(ws2s(out->client_addr))) return L"请输入有效的客户端地址";
  if (!SplitPorts(f[5], &clients) || clients.empty()) return L"请输入客户端端口号";
  if (out->type == 0 && servers.size() != clients.size()) return L"服务端与客户端端口数量不一致";
  if (clients.size() > kMaxPairs) return L"端口对不能超过16个";
  // A proxy tunnel has no server side, as the add window saves it.
  out->server_ports = JsonPorts(servers);
  out->client_ports = JsonPorts(clients);
  return nullptr;
}

}  // namespace

void ParseTunnelImport(const std::string& text, std::vector<ImportedTunnel>* tunnels,
                       std::vector<ImportProblem>* problems) {
  std::string body = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
  std::istringstream in(body);
  std::string raw;
  int number = 0, taken = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::wstring line = Trimmed(utf82unicode(raw));
    if (line.empty() || line[0] == L'#') continue;
    if (taken == kImportLineLimit) {
      problems->push_back({number, L"导入行数超过上限"});
      break;
    }
    ++taken;
    ImportedTunnel tunnel;
    tunnel.line = number;
    if (const wchar_t* reason = ParseLine(line, &tunnel))
      problems->push_back({number, reason});
    else
      tunnels->push_back(std::move(tunnel));
  }
}

}  // namespace zelt::app
