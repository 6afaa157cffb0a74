#include "common/log.h"

#include <ctime>
#include <fstream>

#include "common/files.h"
#include "common/library_constants.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/codepage.h"

namespace zelt::common {

std::wstring LogFilePath(std::int64_t now) {
  std::wstring folder = ProgramDataFolder();
  if (folder.empty()) return L"";
  std::wstring name = kLogFileNamePattern;
  name.replace(name.find(L"%s"), 2, GetFormatTime4(now));
  return folder + L"/" + kLogFolderName + L"/" + name;
}

void WriteLogEntryAt(const std::string& text, std::int64_t now) {
  if (text.empty()) return;
  std::wstring path = LogFilePath(now);
  if (path.empty()) return;
  std::wstring folder = path.substr(0, path.rfind(L'/'));
  CreateDeepDirectory(folder.c_str());
  // Text-mode append as on Windows: every "\n" is stored as CR LF.
  std::string data;
  data.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') data += '\r';
    data += c;
  }
  std::ofstream out(zelt::platform::WideToUtf8(path), std::ios::binary | std::ios::app);
  if (!out) return;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace zelt::common

void CreateSoftwareLog(std::string text) {
  zelt::common::WriteLogEntryAt(text, static_cast<std::int64_t>(std::time(nullptr)));
}
