#include "server_app/file_dialog.h"

#include <QFileDialog>
#include <QWidget>

#include "toolkit/ui_lib.h"

namespace zelt::app {

namespace {
std::function<std::wstring(const std::wstring&, const std::wstring&)> g_hook;
}  // namespace

std::wstring ChooseOpenFile(HWND owner, const std::wstring& title, const std::wstring& filter) {
  if (g_hook) return g_hook(title, filter);
  DuiLib::CWindowWnd* window = DuiLib::CWindowWnd::FromHandle(owner);
  QWidget* parent = window ? window->GetHostWidget() : nullptr;
  QString path = QFileDialog::getOpenFileName(parent, QString::fromStdWString(title), QString(),
                                              QString::fromStdWString(filter));
  return path.toStdWString();
}

void SetFileDialogHook(std::function<std::wstring(const std::wstring&, const std::wstring&)> hook) {
  g_hook = std::move(hook);
}

}  // namespace zelt::app
