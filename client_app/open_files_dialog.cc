#include "client_app/open_files_dialog.h"

#include <QFileDialog>
#include <QWidget>

#include "toolkit/ui_lib.h"

namespace zelt::app {

namespace {
OpenFilesHook g_hook;
}  // namespace

std::vector<std::wstring> ChooseOpenFiles(HWND owner, const std::wstring& title,
                                          const std::wstring& filter) {
  if (g_hook) return g_hook(title, filter);
  DuiLib::CWindowWnd* window = DuiLib::CWindowWnd::FromHandle(owner);
  QWidget* parent = window ? window->GetHostWidget() : nullptr;
  std::vector<std::wstring> out;
  for (const QString& path : QFileDialog::getOpenFileNames(
           parent, QString::fromStdWString(title), QString(), QString::fromStdWString(filter)))
    out.push_back(path.toStdWString());
  return out;
}

void SetOpenFilesHook(OpenFilesHook hook) { g_hook = std::move(hook); }

}  // namespace zelt::app
